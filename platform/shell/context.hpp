// Everything that configures the shell at start, built once and then read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "common/semver.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string url;  // a document of the embedded asset set
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool create = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool fullscreen = false;
  bool transparent = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
  bool allow_link_preview = true;
  // macOS and Windows window options; this shell has nothing to apply them to.
  bool no_redirection_bitmap = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool disable_input_accessory_view = false;
  bool limit_navigations_to_app_bound_domains = false;
};

// The macOS installer's disk image: its window and where its two icons sit.
struct DiskImageLayout {
  struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };
  int window_width = 0, window_height = 0;
  Point app_position;
  Point applications_folder_position;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  bool with_global_object = true;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  DiskImageLayout macos_disk_image;
  // Plugin name -> its settings, e.g. "deep-link" -> {"desktop":{"schemes":["vardlen"]}}.
  nlohmann::json plugins = nlohmann::json::object();
};

struct PackageInfo {
  std::string name;
  qb::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppContext {
  Config config;
  EmbeddedAssets assets;
  Icon default_icon;
  PackageInfo package;
  acl::AccessControl access;
  // The page's global script object: the shell's own script, then the
  // plugins' scripts, injected in this order before any page script runs.
  std::vector<std::string_view> scripts;
};

}  // namespace shell
