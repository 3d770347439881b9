/*
 * Tests the access control built from the launcher's single capability, then the general
 * capability resolution behind it. The shared `control()` instance is checked at three levels: the
 * group manifests from `shell_manifests()`, the table that `build_access_control` resolves from
 * them, and the admit verdicts for page calls described by a `CallOrigin`. The later tests call
 * `resolve_capability` directly on other capabilities. These cover window globs, web-view labels,
 * remote URLs, denials, per-command scope values and error texts. A refusal is always compared as
 * a whole text in the form `refusal()` builds, so any change to that wording fails these tests.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/acl_manifests.hpp"

namespace {

using shell::acl::AccessControl;
using shell::acl::CallOrigin;
using shell::acl::Capability;

// The launcher's capability: window `main`, its own pages, the default set.
Capability main_capability() {
  Capability capability;
  capability.windows = {"main"};
  capability.local = true;
  capability.permissions = {"core:default"};
  return capability;
}

const AccessControl& control() {
  // A function-local static, so the access control is built once and shared by every test in this
  // process. A build that cannot resolve would end the program here, as the death test at the end
  // shows.
  static const AccessControl built = shell::acl::build_access_control(main_capability());
  return built;
}

// The exact text `admit` reports for a refused command, for example "Command plugin:app|exit not
// allowed by ACL".
std::string refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

// An empty text means admitted.
std::string decide(const CallOrigin& origin) {
  // Turns the result into one string so an expectation compares verdict and message at once: ""
  // for admitted, otherwise the refusal text.
  auto admitted = control().admit(origin);
  return admitted ? std::string() : admitted.error();
}

// The fields are command, window label, web-view label, whether the page is local, and its URL.
// This is a local page of window `main` whose web view is also `main`.
CallOrigin from_main(std::string_view command) { return {command, "main", "main", true, ""}; }

TEST(AccessControl, ManifestsAreTheTwelveGroupsInByteOrder) {
  std::vector<std::string> groups;
  // `manifests` iterates in key order, so the collected names come out in byte order. ':' sorts
  // before letters, which puts "core" ahead of "core:app" and "deep-link" after "core:window".
  for (const auto& [group, manifest] : control().manifests) groups.push_back(group);
  const std::vector<std::string> expected = {"core",         "core:app",    "core:event",     "core:image",
                                             "core:menu",    "core:path",   "core:resources", "core:tray",
                                             "core:webview", "core:window", "deep-link",      "updater"};
  EXPECT_EQ(groups, expected);
}

TEST(AccessControl, ManifestsHoldAnAllowAndADenyPermissionPerCommand) {
  // Counts the distinct commands per group. Their sum, 16+4+5+22+8+1+12+18+79+4+4 = 173, is
  // checked after the loop.
  const std::map<std::string, std::size_t> commands_per_group = {
      {"core:app", 16},    {"core:event", 4},     {"core:image", 5}, {"core:menu", 22},
      {"core:path", 8},    {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 18},
      {"core:window", 79}, {"deep-link", 4},      {"updater", 4}};
  std::size_t commands_outside_core = 0, permissions_outside_core = 0;
  for (const auto& [group, manifest] : control().manifests) {
    SCOPED_TRACE(group);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    // The "core" group declares no commands of its own. Its default set only gathers the other
    // groups' default sets, checked in the next test.
    if (group == "core") {
      EXPECT_TRUE(manifest.permissions.empty());
      continue;
    }
    std::set<std::string> commands;
    for (const auto& [identifier, permission] : manifest.permissions) {
      EXPECT_EQ(identifier, permission.identifier);
      EXPECT_FALSE(permission.description || permission.scope_allow || permission.scope_deny || permission.platforms ||
                   permission.version);
      const bool allow = identifier.starts_with("allow-");
      // An `allow-` permission must name its command in `commands_allow`, and a `deny-` permission
      // in `commands_deny`, with the other list empty.
      const auto& granted = allow ? permission.commands_allow : permission.commands_deny;
      const auto& other = allow ? permission.commands_deny : permission.commands_allow;
      ASSERT_EQ(granted.size(), 1u) << identifier;
      EXPECT_TRUE(other.empty()) << identifier;
      std::string suffix = granted[0];
      // Identifiers use dashes where commands use underscores. The command `set_title` must appear
      // as `allow-set-title` or `deny-set-title`.
      std::ranges::replace(suffix, '_', '-');
      EXPECT_EQ(identifier, (allow ? "allow-" : "deny-") + suffix);
      commands.insert(granted[0]);
    }
    EXPECT_EQ(commands.size(), commands_per_group.at(group));
    // Exactly one allow and one deny per command, so 173 commands give 346 permissions.
    EXPECT_EQ(manifest.permissions.size(), 2 * commands.size());
    for (const auto& member : manifest.default_set->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
    commands_outside_core += commands.size();
    permissions_outside_core += manifest.permissions.size();
  }
  EXPECT_EQ(commands_outside_core, 173u);
  EXPECT_EQ(permissions_outside_core, 346u);
  // `allow-` entries precede `deny-` entries in byte order.
  const auto& window = control().manifests.at("core:window").permissions;
  // Permissions sit in a map ordered by bytes. Every `allow-` key comes before every `deny-` key
  // because 'a' < 'd'.
  EXPECT_EQ(window.begin()->first, "allow-activity-name");
  EXPECT_EQ(window.rbegin()->first, "deny-unminimize");
}

TEST(AccessControl, DefaultSetsKeepTheirStoredOrder) {
  const auto& manifests = control().manifests;
  const auto members = [&](const char* group) { return manifests.at(group).default_set->permissions; };
  // These are compared as vectors, so the stored order of each default set is checked and not only
  // its contents.
  EXPECT_EQ(members("core"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(members("deep-link"), std::vector<std::string>{"allow-get-current"});
  EXPECT_EQ(members("core:app"),
            (std::vector<std::string>{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
                                      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                      "allow-supports-multiple-windows"}));
  // The default-set sizes in the order of `groups`. They add up to 92, the row count of the table
  // in the next test; webview admits 4 of its 18 commands and window 28 of 79.
  const std::size_t sizes[] = {8, 4, 5, 22, 8, 1, 12, 4, 28};
  const char* groups[] = {"core:app",       "core:event", "core:image",   "core:menu",  "core:path",
                          "core:resources", "core:tray",  "core:webview", "core:window"};
  for (std::size_t i = 0; i < std::size(groups); ++i) EXPECT_EQ(members(groups[i]).size(), sizes[i]) << groups[i];
}

TEST(AccessControl, TableHoldsTheNinetyTwoDefaultCommandsOnceEach) {
  const auto& table = control().table;
  ASSERT_EQ(table.allowed.size(), 92u);
  std::string previous;
  std::map<std::string, std::size_t> rows_per_group;
  // `allowed` is keyed by whole command name, for example "plugin:window|title", and each row
  // holds the grants that admit it.
  for (const auto& [name, grants] : table.allowed) {
    SCOPED_TRACE(name);
    // `previous` starts empty, and an empty string is less than any name, so the first row passes.
    EXPECT_LT(previous, name);  // unique, ascending bytes
    previous = name;
    ASSERT_TRUE(name.starts_with("plugin:"));
    // "plugin:" is 7 bytes. For "plugin:app|name", find('|') is 10, so substr(7, 3) yields "app".
    rows_per_group[name.substr(7, name.find('|') - 7)]++;
    ASSERT_EQ(grants.size(), 1u);
    const auto& grant = grants[0];
    EXPECT_TRUE(grant.context.local);
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows[0].source(), "main");
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope.has_value());
  }
  // Only the nine core groups appear. The deep-link and updater default sets are not part of
  // "core:default", so they give no rows.
  EXPECT_EQ(rows_per_group, (std::map<std::string, std::size_t>{{"app", 8},
                                                                {"event", 4},
                                                                {"image", 5},
                                                                {"menu", 22},
                                                                {"path", 8},
                                                                {"resources", 1},
                                                                {"tray", 12},
                                                                {"webview", 4},
                                                                {"window", 28}}));
  std::vector<std::string> app_rows;
  for (const auto& [name, grants] : table.allowed)
    if (name.starts_with("plugin:app|")) app_rows.push_back(name.substr(11));
  EXPECT_EQ(app_rows,
            (std::vector<std::string>{"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                      "supports_multiple_windows", "toolkit_version", "version"}));
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.app_commands_looked_up);
}

TEST(AccessControl, AdmissionOfPageCalls) {
  struct Case {
    CallOrigin origin;
    bool admitted;
  };
  // Each case pairs an origin with the expected verdict. The loop turns `false` into the exact
  // refusal text for that command.
  const Case cases[] = {
      {from_main("plugin:event|listen"), true},
      {from_main("plugin:window|title"), true},
      {from_main("plugin:path|join"), true},
      // Declared by their groups, left out of the default sets.
      {from_main("plugin:window|set_title"), false},
      {from_main("plugin:app|exit"), false},
      {from_main("plugin:webview|create_webview"), false},
      {from_main("plugin:event|no_such_command"), false},
      // The launcher's own commands need no row.
      {from_main("play"), true},
      {from_main("is_online"), true},
      {from_main("update_launcher"), true},
      {from_main("has_play_request"), true},
      // Only the label `main` itself; the web view's label plays no part.
      {{"plugin:event|listen", "Main", "main", true, ""}, false},
      {{"plugin:event|listen", "main2", "main", true, ""}, false},
      {{"plugin:event|listen", " main", "main", true, ""}, false},
      {{"plugin:event|listen", "", "main", true, ""}, false},
      {{"plugin:window|title", "Main", "Main", true, ""}, false},
      {{"plugin:path|join", "main2", "main2", true, ""}, false},
      // Another origin gets nothing, not even the launcher's commands.
      {{"plugin:event|listen", "main", "main", false, "https://example.com/"}, false},
      {{"play", "main", "main", false, "https://example.com/"}, false},
      // Channel data needs no permission.
      {from_main(shell::acl::kChannelFetchCommand), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin.command) + " from window `" + std::string(c.origin.window_label) + "`" +
                 (c.origin.local ? "" : " (remote)"));
    EXPECT_EQ(decide(c.origin), c.admitted ? "" : refusal(c.origin.command));
  }
}

// Every resolved row must admit the exact label `main` and refuse a window label that differs only
// in case or by a suffix, even when the web view is called `main`.
TEST(AccessControl, EveryRowIsAdmittedFromMainOnly) {
  for (const auto& [name, grants] : control().table.allowed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decide(from_main(name)), "");
    // Same web view `main`, window label "Main": the match on the window label is exact and
    // case-sensitive.
    EXPECT_EQ(decide({name, "Main", "main", true, ""}), refusal(name));
    EXPECT_EQ(decide({name, "main2", "main", true, ""}), refusal(name));
  }
}

TEST(AccessControl, EveryUrlSchemeAndUpdaterCommandIsRefused) {
  std::size_t checked = 0;
  // Both groups declare two commands each, so `checked` must reach 8. None of them is admitted,
  // because `main_capability` grants only `core:default`.
  for (const char* group : {"deep-link", "updater"}) {
    for (const auto& [identifier, permission] : control().manifests.at(group).permissions) {
      for (const auto& command : permission.commands_allow) {
        // The group name feeds into the whole command name; "core:window" loses its "core:"
        // prefix, as `WholeCommandNames` below shows.
        const std::string name = shell::acl::whole_command_name(group, command);
        SCOPED_TRACE(name);
        EXPECT_EQ(decide(from_main(name)), refusal(name));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 8u);
  EXPECT_EQ(decide(from_main("plugin:deep-link|get_current")),
            "Command plugin:deep-link|get_current not allowed by ACL");
  EXPECT_EQ(decide(from_main("plugin:updater|check")), "Command plugin:updater|check not allowed by ACL");
}

TEST(AccessControl, AdmittingGrantsTravelWithTheCall) {
  auto grants = control().admitting_grants(from_main("plugin:event|listen"));
  ASSERT_TRUE(grants.ok());
  ASSERT_EQ(grants->size(), 1u);
  // The grant is compared by address, so `admitting_grants` returns pointers into the table's own
  // row and not copies.
  EXPECT_EQ(grants->front(), &control().table.allowed.at("plugin:event|listen").front());
  // A launcher command has no row, so it is admitted with no grants at all.
  auto none = control().admitting_grants(from_main("play"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(AccessControl, WholeCommandNames) {
  EXPECT_EQ(shell::acl::whole_command_name("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(shell::acl::whole_command_name("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(shell::acl::whole_command_name("updater", "check"), "plugin:updater|check");
}

// Capabilities other than the launcher's, to show that the resolution is the
// general one and not a copy of the launcher's answer.
TEST(AccessControl, ResolutionOfOtherCapabilities) {
  const auto manifests = shell::acl::shell_manifests();
  Capability capability;
  capability.windows = {"tool-*"};
  capability.webviews = {"panel"};
  // Four permissions resolve to three allowed rows (get_current, set_title, check) and one denied
  // row (check). The allowance and the denial of `check` are both kept, and the denial decides at
  // admission.
  capability.permissions = {"deep-link:default", "core:window:allow-set-title", "updater:deny-check",
                            "updater:allow-check"};
  auto table = shell::acl::resolve_capability(manifests, capability);
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->allowed.size(), 3u);
  ASSERT_TRUE(table->allowed.contains("plugin:deep-link|get_current"));
  ASSERT_TRUE(table->allowed.contains("plugin:window|set_title"));
  ASSERT_EQ(table->denied.size(), 1u);
  ASSERT_TRUE(table->denied.contains("plugin:updater|check"));

  AccessControl other{manifests, std::move(*table)};
  const auto verdict = [&](std::string_view command, std::string_view window, std::string_view webview) {
    auto admitted = other.admit({command, window, webview, true, ""});
    return admitted ? std::string() : admitted.error();
  };
  EXPECT_EQ(verdict("plugin:window|set_title", "tool-1", "x"), "");
  // "other" does not match the `tool-*` glob, but the web-view label "panel" does, so the call is
  // admitted.
  EXPECT_EQ(verdict("plugin:window|set_title", "other", "panel"), "");  // by web-view label
  EXPECT_EQ(verdict("plugin:window|set_title", "other", "x"), refusal("plugin:window|set_title"));
  // A denial wins over an allowance of the same command.
  EXPECT_EQ(verdict("plugin:updater|check", "tool-1", "panel"), refusal("plugin:updater|check"));
  // The event group is not among the capability's permissions, so even a matching window is
  // refused.
  EXPECT_EQ(verdict("plugin:event|listen", "tool-1", "panel"), refusal("plugin:event|listen"));
}

TEST(AccessControl, RemotePagesNeedAGrantForTheirUrl) {
  const auto manifests = shell::acl::shell_manifests();
  Capability capability;
  capability.windows = {"main"};
  capability.local = false;
  capability.remote_urls = {"https://trusted.example/*"};
  capability.permissions = {"core:event:allow-listen"};
  auto table = shell::acl::resolve_capability(manifests, capability);
  ASSERT_TRUE(table.ok()) << table.error();
  AccessControl remote{manifests, std::move(*table)};
  EXPECT_TRUE(remote.admit({"plugin:event|listen", "main", "main", false, "https://trusted.example/page"}).ok());
  EXPECT_FALSE(remote.admit({"plugin:event|listen", "main", "main", false, "https://other.example/"}).ok());
  // A local call is refused because this capability sets `local` to false.
  EXPECT_FALSE(remote.admit({"plugin:event|listen", "main", "main", true, ""}).ok());
}

TEST(AccessControl, ScopeValuesAreGatheredPerCommand) {
  auto manifests = shell::acl::shell_manifests();
  auto& permissions = manifests.at("core:path").permissions;
  permissions.at("allow-join").scope_allow = std::vector<nlohmann::json>{"$HOME/*"};
  permissions.at("deny-join").scope_deny = std::vector<nlohmann::json>{"$HOME/.ssh"};
  Capability capability;
  capability.windows = {"main"};
  capability.permissions = {"core:path:allow-join", "core:path:deny-join", "core:path:allow-dirname"};
  auto table = shell::acl::resolve_capability(manifests, capability);
  ASSERT_TRUE(table.ok()) << table.error();
  // The allow and deny scope values of `join` are merged under one scope number, which both rows
  // then carry. `dirname` has no scope values and so no number.
  ASSERT_EQ(table->command_scopes.size(), 1u);
  const auto& [number, values] = *table->command_scopes.begin();
  EXPECT_EQ(values.allow, std::vector<nlohmann::json>{"$HOME/*"});
  EXPECT_EQ(values.deny, std::vector<nlohmann::json>{"$HOME/.ssh"});
  EXPECT_EQ(table->allowed.at("plugin:path|join").front().scope, number);
  EXPECT_EQ(table->denied.at("plugin:path|join").front().scope, number);
  EXPECT_FALSE(table->allowed.at("plugin:path|dirname").front().scope.has_value());
}

TEST(AccessControl, CapabilitiesThatDoNotResolve) {
  const auto manifests = shell::acl::shell_manifests();
  struct Case {
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
    const char* error;
  };
  // Each case names one way resolution fails and its exact error text: an unknown permission in a
  // known group, an unknown group, a name without a group, and a window glob with an unclosed '['.
  const Case cases[] = {
      {{"main"}, {"core:nothing"}, "unknown permission core:nothing"},
      {{"main"}, {"nowhere:default"}, "unknown permission nowhere:default: no group nowhere"},
      {{"main"}, {"default"}, "unknown permission default: no group"},
      {{"[main"}, {"core:default"}, "invalid glob pattern `[main`: a `[` has no closing `]`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Capability capability;
    capability.windows = c.windows;
    capability.permissions = c.permissions;
    auto table = shell::acl::resolve_capability(manifests, capability);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error(), c.error);
  }
}

TEST(AccessControlDeathTest, AnUnresolvableCapabilityStopsTheProgram) {
  Capability capability = main_capability();
  capability.windows = {"[main"};
  // Building from a capability that cannot resolve ends the process with exit code 101 and a
  // message that carries the resolution error.
  EXPECT_EXIT(shell::acl::build_access_control(capability), testing::ExitedWithCode(101),
              "access control .* cannot be built: invalid glob pattern");
}

}  // namespace
