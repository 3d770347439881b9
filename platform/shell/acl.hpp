// Which shell and plugin commands a page may call.
//
// The permission manifests and the table resolved from the application's
// capability are built once when the context is built and never change.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/glob.hpp"

namespace shell::acl {

// The shell's internal command through which a page fetches channel data. It
// needs no permission, so channels work in every page that may call anything.
// (The GTK shell pushes channel messages by evaluating script and has no use
// for it; it is admitted all the same.)
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// ---- Permission manifests -------------------------------------------------

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in stored order
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // key == identifier
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Group identifier ("core", "core:window", "updater", ...) -> its manifest.
using Manifests = std::map<std::string, Manifest>;

// ---- Resolved access table ------------------------------------------------

struct ExecutionContext {
  bool local = true;       // the application's own pages
  std::string remote_url;  // the URL pattern text, when not local
  std::optional<GlobPattern> remote_pattern;
};

struct CommandGrant {
  ExecutionContext context;
  std::vector<GlobPattern> windows;    // patterns over window labels
  std::vector<GlobPattern> webviews;   // patterns over web-view labels
  std::optional<std::uint64_t> scope;  // key into AccessTable::command_scopes
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // whole command name -> grants
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;  // by group
  bool app_commands_looked_up = false;
};

// ---- Capability, call origin, admission -----------------------------------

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
  bool local = true;     // the application's own page
  std::string_view url;  // the page's URL, consulted for pages that are not local
};

class AccessControl {
 public:
  // Admits the call, or fails with "Command {} not allowed by ACL".
  // Application commands (names without the "plugin:" prefix) from a local
  // page pass without a row.
  qb::Result<void> admit(const CallOrigin& origin) const;

  // The same decision, answering the grants that admit the call (none for a
  // call that passes without a row); they travel with the call.
  qb::Result<std::vector<const CommandGrant*>> admitting_grants(const CallOrigin& origin) const;

  Manifests manifests;
  AccessTable table;
};

// The whole name under which a page calls `command` of a group:
// "plugin:window|title" for group "core:window", "plugin:updater|check" for "updater".
std::string whole_command_name(std::string_view group, std::string_view command);

// Resolves the capability against the manifests. Fails on an unknown group,
// permission or set, or a pattern that does not compile.
qb::Result<AccessTable> resolve_capability(const Manifests& manifests, const Capability& capability);

// The shell's and its plugins' manifests with the table resolved from the
// capability; a capability that does not resolve stops the program.
AccessControl build_access_control(const Capability& capability);

}  // namespace shell::acl
