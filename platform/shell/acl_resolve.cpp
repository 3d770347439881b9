// Resolution of a capability against the manifests into the access table.
#include <set>

#include "shell/acl.hpp"
#include "shell/acl_manifests.hpp"
#include "shell/shell.hpp"

namespace shell::acl {
namespace {

struct Named {
  std::string group;
  std::string identifier;
};

// "core:tray:default" -> {"core:tray", "default"}; a bare member of a set is
// relative to the set's own group.
Named split_name(std::string_view name, std::string_view relative_to) {
  // rfind takes the last colon, so a group name may itself contain colons.
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return {std::string(relative_to), std::string(name)};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

struct Collected {
  std::string group;
  const Permission* permission;
};

// Expands permission and set names depth-first into the leaf permissions they reach, in the order
// first reached. seen_ keys each "group:identifier", so a permission reached through two sets is
// collected once, and a set that reaches itself stops instead of recursing forever.
class Expander {
 public:
  explicit Expander(const Manifests& manifests) : manifests_(manifests) {}

  qb::Result<void> expand(const Named& name) {
    const std::string full = name.group + ":" + name.identifier;
    if (!seen_.insert(full).second) return {};  // a set named twice adds nothing new
    const auto manifest = manifests_.find(name.group);
    if (manifest == manifests_.end()) return qb::fail("unknown permission " + full + ": no group " + name.group);
    const Manifest& m = manifest->second;
    const PermissionSet* set = nullptr;
    // A set wins over a leaf permission with the same identifier, and "default" goes to the
    // manifest's default set first.
    if (name.identifier == "default" && m.default_set) set = &*m.default_set;
    if (auto it = m.permission_sets.find(name.identifier); !set && it != m.permission_sets.end()) set = &it->second;
    if (set) {
      for (const auto& member : set->permissions)
        if (auto done = expand(split_name(member, name.group)); !done) return done;
      return {};
    }
    if (auto it = m.permissions.find(name.identifier); it != m.permissions.end()) {
      permissions_.push_back({name.group, &it->second});
      return {};
    }
    return qb::fail("unknown permission " + full);
  }

  const std::vector<Collected>& permissions() const { return permissions_; }

 private:
  const Manifests& manifests_;
  std::set<std::string> seen_;
  std::vector<Collected> permissions_;
};

// Stops at the first pattern that does not compile. An empty list gives no patterns, and a grant
// with no window or web-view pattern matches no call.
qb::Result<std::vector<GlobPattern>> compile_all(const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> compiled;
  for (const auto& text : patterns) {
    auto pattern = GlobPattern::compile(text);
    if (!pattern) return qb::fail(pattern.error());
    compiled.push_back(std::move(*pattern));
  }
  return compiled;
}

void append(std::vector<nlohmann::json>& to, const std::optional<std::vector<nlohmann::json>>& values) {
  if (values) to.insert(to.end(), values->begin(), values->end());
}

}  // namespace

// A group without the "core:" prefix keeps its whole name, so "deep-link" with "register" gives
// "plugin:deep-link|register".
std::string whole_command_name(std::string_view group, std::string_view command) {
  if (group.starts_with("core:")) group.remove_prefix(5);
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

qb::Result<AccessTable> resolve_capability(const Manifests& manifests, const Capability& capability) {
  // One grant per execution context; every row gets its own compiled copy.
  auto windows = compile_all(capability.windows);
  if (!windows) return qb::fail(windows.error());
  auto webviews = compile_all(capability.webviews);
  if (!webviews) return qb::fail(webviews.error());
  std::vector<CommandGrant> grants;
  // With local off and no remote URLs, grants stays empty, and every row admits nothing.
  if (capability.local) grants.push_back({ExecutionContext{}, *windows, *webviews, std::nullopt});
  for (const auto& url : capability.remote_urls) {
    auto pattern = GlobPattern::compile(url);
    if (!pattern) return qb::fail(pattern.error());
    grants.push_back({ExecutionContext{false, url, std::move(*pattern)}, *windows, *webviews, std::nullopt});
  }

  Expander expander(manifests);
  for (const auto& name : capability.permissions) {
    // A bare name such as "default" is refused here, so split_name never falls back to an empty
    // group.
    if (name.find(':') == std::string::npos) return qb::fail("unknown permission " + name + ": no group");
    if (auto done = expander.expand(split_name(name, "")); !done) return qb::fail(done.error());
  }

  AccessTable table;
  // Scope values of a command's permissions are gathered under one number
  // per command name.
  std::map<std::string, std::uint64_t> scope_of;
  const auto add_rows = [&](auto& rows, const std::string& group, const Permission& permission,
                            const std::vector<std::string>& commands) {
    const bool scoped = permission.scope_allow || permission.scope_deny;
    for (const auto& command : commands) {
      const std::string whole = whole_command_name(group, command);
      rows.try_emplace(whole);
      if (!scoped) continue;
      // The size before insertion numbers the first scoped command 1 and the next 2. A command
      // seen again, in either table, keeps its number and gathers further values.
      const auto [it, added] = scope_of.try_emplace(whole, scope_of.size() + 1);
      ScopeValues& values = table.command_scopes[it->second];
      append(values.allow, permission.scope_allow);
      append(values.deny, permission.scope_deny);
    }
  };
  for (const auto& [group, permission] : expander.permissions()) {
    add_rows(table.allowed, group, *permission, permission->commands_allow);
    add_rows(table.denied, group, *permission, permission->commands_deny);
  }
  // Both tables get the same grants, so a denied command is refused in every context and label its
  // allow row would admit, because admitting_grants checks denials first.
  for (auto* rows : {&table.allowed, &table.denied})
    for (auto& [name, row] : *rows) {
      row = grants;
      if (auto scope = scope_of.find(name); scope != scope_of.end())
        for (auto& grant : row) grant.scope = scope->second;
    }
  // The manifests hold none for the application's own commands, so those are
  // never looked up for the application's own pages.
  table.app_commands_looked_up = false;
  return table;
}

AccessControl build_access_control(const Capability& capability) {
  AccessControl control;
  control.manifests = shell_manifests();
  auto table = resolve_capability(control.manifests, capability);
  if (!table) fatal("the access control of the application's capability cannot be built", table.error());
  control.table = std::move(*table);
  return control;
}

}  // namespace shell::acl
