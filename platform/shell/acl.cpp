// The shell's admission of a page call.
#include "shell/acl.hpp"

#include <algorithm>

namespace shell::acl {
namespace {

bool context_matches(const CommandGrant& grant, const CallOrigin& origin) {
  if (grant.context.local) return origin.local;
  return !origin.local && grant.context.remote_pattern && grant.context.remote_pattern->matches(origin.url);
}

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
  if (!context_matches(grant, origin)) return false;
  const auto matches = [](std::string_view label) {
    return [label](const GlobPattern& pattern) { return pattern.matches(label); };
  };
  return std::ranges::any_of(grant.webviews, matches(origin.webview_label)) ||
         std::ranges::any_of(grant.windows, matches(origin.window_label));
}

}  // namespace

qb::Result<std::vector<const CommandGrant*>> AccessControl::admitting_grants(const CallOrigin& origin) const {
  std::vector<const CommandGrant*> admitting;
  // The application's own commands from its own page, and the channel data
  // fetch, need no row.
  const bool plugin = origin.command.starts_with("plugin:");
  if (!plugin && origin.local && !table.app_commands_looked_up) return admitting;
  if (origin.command == kChannelFetchCommand) return admitting;

  const std::string name(origin.command);
  const auto refusal = [&] { return qb::fail("Command " + name + " not allowed by ACL"); };
  // A denial applies where its grant would: same context, same labels.
  if (auto row = table.denied.find(name); row != table.denied.end())
    for (const auto& grant : row->second)
      if (grant_matches(grant, origin)) return refusal();
  if (auto row = table.allowed.find(name); row != table.allowed.end())
    for (const auto& grant : row->second)
      if (grant_matches(grant, origin)) admitting.push_back(&grant);
  if (admitting.empty()) return refusal();
  return admitting;
}

qb::Result<void> AccessControl::admit(const CallOrigin& origin) const {
  auto grants = admitting_grants(origin);
  if (!grants) return qb::fail(std::move(grants).error());
  return {};
}

}  // namespace shell::acl
