// The one source of the permission manifests. Each group lists its commands
// (ascending bytes) and the members of its default set (stored order); the
// permissions are derived: every command `x_y` gets `allow-x-y`, which allows
// it, and `deny-x-y`, which denies it.
#include "shell/acl_manifests.hpp"

#include <algorithm>
#include <span>
#include <string_view>

namespace shell::acl {
namespace {

using Names = std::span<const std::string_view>;

// One group's source. The commands are what shell_manifests derives the group's permissions from.
// The default-set entries are permission identifiers: a bare one names a permission of this same
// group, and one with colons names a permission or set of another group, as in the core group.
struct GroupSource {
  std::string_view identifier;
  Names commands;     // ascending bytes
  Names default_set;  // stored order
};

// ---- core ----
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

// ---- core:app ----
// `toolkit_version` reports the version of the shell itself, `version` the application's.
constexpr std::string_view kAppCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "toolkit_version",
    "version",
};
// Eight of the sixteen app commands. app_hide, app_show, exit, set_app_theme and the other four
// exist only as their own allow- and deny- permissions, so a capability must name them one by one.
// A member with no matching derived permission shows up only when a capability is resolved, as an
// unknown permission.
constexpr std::string_view kAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

// ---- core:event ----
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// All four event commands, so core:event:default, and through it core:default, allows each of
// them.
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// ---- core:image ----
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                              "allow-size"};

// ---- core:menu ----
constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Every one of the 22 menu commands. The order here only decides the order in which the expander
// collects them.
constexpr std::string_view kMenuDefault[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

// ---- core:path ----
constexpr std::string_view kPathCommands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

// ---- core:resources ----
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

// ---- core:tray ----
constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
// All twelve tray commands.
constexpr std::string_view kTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

// ---- core:webview ----
constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Four of the eighteen web-view commands: the listing, position and size queries and the devtools
// toggle. Creating, closing, moving, resizing, printing and reparenting web views each need their
// own allow- permission.
constexpr std::string_view kWebviewDefault[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// ---- core:window ----
constexpr std::string_view kWindowCommands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Twenty-eight permissions: every is_ query, the size, position, monitor, cursor, title and theme
// queries, the activity and scene identifiers, and internal_toggle_maximize. No set_, show, hide,
// close, create or other changing command is in it.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// ---- deep-link (URL-scheme handler) ----
constexpr std::string_view kDeepLinkCommands[] = {"get_current", "is_registered", "register", "unregister"};
// Only reading the current link; register, unregister and is_registered need their own
// permissions.
constexpr std::string_view kDeepLinkDefault[] = {"allow-get-current"};

// ---- updater (self-updater) ----
constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
// All four updater commands, from checking through installing.
constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// The groups that shell_manifests walks, which must stand in ascending identifier order; "core"
// comes before "core:app" because a prefix sorts first. The core group lists no commands, so its
// manifest holds only a default set, whose qualified members pull in the nine core: defaults.
constexpr GroupSource kGroups[] = {
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
};

// True when each name sorts strictly after the one before it, so a repeated name fails too; an
// empty or one-name span passes. Comparison is by bytes, so "set_as_window_menu" precedes
// "set_as_windows_menu_for_nsapp" because '_' sorts below 's'.
constexpr bool strictly_ascending(Names names) {
  for (std::size_t i = 1; i < names.size(); ++i)
    if (!(names[i - 1] < names[i])) return false;
  return true;
}

constexpr bool sources_are_ordered() {
  // Starts empty, which sorts below any non-empty identifier, so the first group always passes the
  // identifier check.
  std::string_view previous;
  for (const auto& group : kGroups) {
    if (!(previous < group.identifier) || !strictly_ascending(group.commands)) return false;
    previous = group.identifier;
  }
  return true;
}
// Evaluated while compiling, so a misplaced or repeated group or command stops the build.
// Otherwise it would reach shell_manifests, where emplace keeps the first of two equal permission
// keys without notice.
static_assert(sources_are_ordered(), "groups and their commands must stand in ascending byte order, each once");

// Makes the part after allow- or deny-: "set_icon_as_template" becomes "set-icon-as-template".
// Only underscores change.
std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  std::ranges::replace(suffix, '_', '-');
  return suffix;
}

}  // namespace

// Builds each group's manifest from kGroups: one default set and, for each command, an allow
// permission and a deny permission. Example: "set_title" of core:window gives allow-set-title,
// whose commands_allow holds "set_title"; resolution turns that into the row
// "plugin:window|set_title".
Manifests shell_manifests() {
  Manifests manifests;
  for (const auto& group : kGroups) {
    Manifest& manifest = manifests[std::string(group.identifier)];
    // Named "default", the identifier the expander looks for when a capability names
    // group:default. permission_sets stays empty in every manifest built here.
    manifest.default_set = PermissionSet{"default", "", {group.default_set.begin(), group.default_set.end()}};
    for (const auto command : group.commands) {
      // None of these permissions carries scope values, so resolving them adds nothing to
      // command_scopes.
      Permission allow{.identifier = "allow-" + permission_suffix(command), .commands_allow = {std::string(command)}};
      Permission deny{.identifier = "deny-" + permission_suffix(command), .commands_deny = {std::string(command)}};
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
  }
  // Twelve manifests, one for each entry of kGroups.
  return manifests;
}

}  // namespace shell::acl
