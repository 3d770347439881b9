#include "shell/acl.hpp"

namespace shell::acl {

qb::Result<void> AccessControl::admit(const CallOrigin& origin) const {
  if (!origin.command.starts_with("plugin:")) {
    if (origin.local) return qb::success();
  } else if (origin.local && origin.command.starts_with("plugin:event|")) {
    for (const auto& label : allowed_window_patterns)
      if (label == origin.window_label) return qb::success();
  }
  return qb::fail("Command " + std::string(origin.command) + " not allowed by ACL");
}

AccessControl build_access_control(const Capability& capability) {
  AccessControl control;
  control.allowed_window_patterns = capability.windows;
  return control;
}

}  // namespace shell::acl
