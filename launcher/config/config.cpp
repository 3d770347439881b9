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
  // Every other option keeps its default: created at start, resizable,
  // decorated, focused, visible; not full-screen, not always on top.
  c.windows.push_back(main);

  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.with_global_object = true;
  c.frontend_dist = "../ui";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.macos_minimum_system_version = "10.13";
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
