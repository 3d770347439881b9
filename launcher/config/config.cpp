#include "config.hpp"

#include "build_settings.hpp"

namespace launcher::config {

shell::Config app_config() {
  shell::Config c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  shell::WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = "index.html";
  main.title = std::string(kProductName);
  main.width = 800;
  main.height = 600;
  main.min_width = 800;  // the window may grow but never shrink below its first size
  main.min_height = 600;
  main.center = true;
  main.create = true;
  main.drag_drop_enabled = true;
  main.resizable = true;
  main.maximizable = true;
  main.minimizable = true;
  main.closable = true;
  main.focus = true;
  main.focusable = true;
  main.visible = true;
  main.decorations = true;
  main.shadow = true;
  main.allow_link_preview = true;
  main.general_autofill_enabled = true;
  main.fullscreen = false;
  main.transparent = false;
  main.maximized = false;
  main.always_on_bottom = false;
  main.always_on_top = false;
  main.visible_on_all_workspaces = false;
  main.content_protected = false;
  main.skip_taskbar = false;
  main.incognito = false;
  main.zoom_hotkeys_enabled = false;
  main.javascript_disabled = false;
  // Options of the macOS and Windows web views, kept so the table stays
  // whole; the Linux shell has nothing to apply them to and ignores them.
  main.no_redirection_bitmap = false;
  main.hidden_title = false;
  main.accept_first_mouse = false;
  main.browser_extensions_enabled = false;
  main.use_https_scheme = false;
  main.disable_input_accessory_view = false;
  main.limit_navigations_to_app_bound_domains = false;
  c.windows.push_back(main);

  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.with_global_object = true;
  c.frontend_dist = "../ui";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.macos_minimum_system_version = "10.13";
  // Read only when a macOS disk image is made, never by this shell.
  c.macos_disk_image = {660, 400, {180, 170}, {480, 170}};
  c.plugins = {
      {"deep-link", {{"desktop", {{"schemes", {std::string(kUrlScheme)}}}}}},
      {"updater",
       {{"endpoints", {update_endpoint()}},
        {"pubkey", build_settings::kUpdatePubkey},
        {"windows", {{"installMode", "passive"}}}}},
  };
  return c;
}

shell::acl::Capability main_capability() {
  shell::acl::Capability cap;
  cap.windows = {std::string(kMainWindowLabel)};
  cap.local = true;
  cap.permissions = {"core:default"};
  return cap;
}

std::string update_endpoint() {
  return std::string("https://") + build_settings::kUpdateHost + "/launcher/latest.json";
}

}  // namespace launcher::config
