// Which shell and plugin commands a page may call.
//
// The permission manifests and the table resolved from the application's
// capability are built once when the context is built and never change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace shell::acl {

// What the application grants its pages, as declared in its configuration.
struct Capability {
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> webviews;     // web-view label patterns
  bool local = true;                     // the application's own pages
  std::vector<std::string> remote_urls;  // other origins
  std::vector<std::string> permissions;  // e.g. "core:default"
};

// Where a page call comes from.
struct CallOrigin {
  std::string_view command;  // the whole name, e.g. "plugin:event|listen"
  std::string_view window_label;
  std::string_view webview_label;
  bool local = true;  // the application's own page
};

class AccessControl {
 public:
  // Admits the call, or fails with the refusal text. Application commands
  // (names without the "plugin:" prefix) from a local page pass without a row.
  qb::Result<void> admit(const CallOrigin& origin) const;

  // Placeholder data until the manifests land.
  std::vector<std::string> allowed_window_patterns;
};

AccessControl build_access_control(const Capability& capability);

}  // namespace shell::acl
