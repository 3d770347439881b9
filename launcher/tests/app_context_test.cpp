// The context built at start: configuration values, package information,
// default window icon and the page's script API.
#include "main/app_context.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "build_settings.hpp"
#include "image_headers.hpp"

namespace launcher {
namespace {

using testing::read_all;

// Root of the source tree, used to read the icon and script files that the context must match.
const std::string kSourceDir = QB_SOURCE_DIR;

// Built once: the context is a read-only value.
const shell::AppContext& context() {
  // A function-local static, built on first use and shared by every test.
  static const shell::AppContext built = build_app_context(embedded_assets());
  return built;
}

TEST(AppContext, PackageInformation) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Quillbay Launcher");
  EXPECT_EQ(package.version.to_string(), "0.1.3");
  // Checks the version both as text and by comparing it with the same version parsed.
  EXPECT_EQ(qb::compare(package.version, *qb::SemVer::parse("0.1.3")), 0);
  // Authors and description are the empty strings given in build_app_context.
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "");
  EXPECT_EQ(package.package_name, "quillbay-launcher");
}

TEST(AppContext, IdentityPolicyAndPage) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Quillbay Launcher");
  EXPECT_EQ(config.version, "0.1.3");
  EXPECT_EQ(config.identifier, "zud.ozazozuvuzore.vuduviro");
  EXPECT_EQ(config.content_security_policy, "default-src 'self'; img-src 'self'; style-src 'self'; font-src 'self'");
  // The length is checked alongside the text.
  EXPECT_EQ(config.content_security_policy.size(), 69u);
  EXPECT_TRUE(config.with_global_object);
  EXPECT_EQ(config.frontend_dist, "../ui");
  // The order is compared too; the first entry, 32x32.png, is the one the default-icon test
  // decodes.
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.macos_minimum_system_version, "10.13");
  const auto& dmg = config.macos_disk_image;
  EXPECT_EQ(std::make_pair(dmg.window_width, dmg.window_height), std::make_pair(660, 400));
  EXPECT_EQ(dmg.app_position, (shell::DiskImageLayout::Point{180, 170}));
  EXPECT_EQ(dmg.applications_folder_position, (shell::DiskImageLayout::Point{480, 170}));
}

TEST(AppContext, TheOneWindow) {
  const auto& windows = context().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  // The window's URL must name a packed file; assets are keyed with a leading slash, so
  // "index.html" is looked up as "/index.html".
  EXPECT_TRUE(context().assets.files.contains("/" + w.url)) << "the window opens a packed document";
  EXPECT_EQ(w.title, "Quillbay Launcher");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(800, 600));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_TRUE(w.center);

  // Each flag is listed with its expected value and name, so a failure reports which option
  // differs.
  struct Option {
    const char* name;
    bool value, expected;
  };
  for (const auto& o : std::vector<Option>{
           {"create", w.create, true},
           {"dragDropEnabled", w.drag_drop_enabled, true},
           {"resizable", w.resizable, true},
           {"maximizable", w.maximizable, true},
           {"minimizable", w.minimizable, true},
           {"closable", w.closable, true},
           {"focus", w.focus, true},
           {"focusable", w.focusable, true},
           {"visible", w.visible, true},
           {"decorations", w.decorations, true},
           {"shadow", w.shadow, true},
           {"allowLinkPreview", w.allow_link_preview, true},
           {"generalAutofillEnabled", w.general_autofill_enabled, true},
           {"fullscreen", w.fullscreen, false},
           {"transparent", w.transparent, false},
           {"maximized", w.maximized, false},
           {"alwaysOnBottom", w.always_on_bottom, false},
           {"alwaysOnTop", w.always_on_top, false},
           {"visibleOnAllWorkspaces", w.visible_on_all_workspaces, false},
           {"contentProtected", w.content_protected, false},
           {"skipTaskbar", w.skip_taskbar, false},
           {"incognito", w.incognito, false},
           {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled, false},
           {"javascriptDisabled", w.javascript_disabled, false},
           {"noRedirectionBitmap", w.no_redirection_bitmap, false},
           {"hiddenTitle", w.hidden_title, false},
           {"acceptFirstMouse", w.accept_first_mouse, false},
           {"browserExtensionsEnabled", w.browser_extensions_enabled, false},
           {"useHttpsScheme", w.use_https_scheme, false},
           {"disableInputAccessoryView", w.disable_input_accessory_view, false},
           {"limitNavigationsToAppBoundDomains", w.limit_navigations_to_app_bound_domains, false},
       })
    EXPECT_EQ(o.value, o.expected) << o.name;
}

TEST(AppContext, PluginSettings) {
  const std::string host = build_settings::kUpdateHost;
  ASSERT_FALSE(host.empty());
  // With no path, query, fragment or template characters in the host, joining it with the fixed
  // path gives exactly one endpoint URL.
  EXPECT_EQ(host.find_first_of("/?#{}"), std::string::npos) << "a host name, no path or template";
  const std::string endpoint = "https://" + host + "/launcher/latest.json";

  nlohmann::json expected = nlohmann::json::parse(R"({
    "deep-link": {"desktop": {"schemes": ["vardlen"]}},
    "updater": {"endpoints": [], "pubkey": "", "windows": {"installMode": "passive"}}
  })");
  // The endpoint and public key come from the build settings rather than the JSON literal, and the
  // whole plugins object is compared at once.
  expected["updater"]["endpoints"].push_back(endpoint);
  expected["updater"]["pubkey"] = build_settings::kUpdatePubkey;
  EXPECT_EQ(context().config.plugins, expected);

  std::string pubkey = build_settings::kUpdatePubkey;
  EXPECT_FALSE(pubkey.empty());
  // The key must be one line with no spaces or line breaks.
  EXPECT_EQ(pubkey.find_first_of("\r\n "), std::string::npos) << "one line of base64";
}

TEST(AppContext, DefaultIconIsTheFirstIconDecoded) {
  const auto& icon = context().default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  auto pixels = testing::decode_png_rgba(read_all(kSourceDir + "/launcher/icons/32x32.png"));
  ASSERT_TRUE(pixels) << "icons/32x32.png is an 8-bit RGBA PNG";
  ASSERT_EQ(pixels->size(), 4096u);
  // The packed icon must equal the source PNG decoded now, byte for byte.
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), reinterpret_cast<const std::uint8_t*>(pixels->data())));
}

TEST(AppContext, ScriptApiOfTheShellThenItsPlugins) {
  const auto& scripts = context().scripts;
  // The order is the shell's own API first, then the URL scheme and updater scripts.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], read_all(kSourceDir + "/platform/shell/js/shell.js"));
  EXPECT_EQ(scripts[1], read_all(kSourceDir + "/platform/url_scheme/url_scheme.js"));
  EXPECT_EQ(scripts[2], read_all(kSourceDir + "/platform/updater/updater.js"));
}

// After the assets are moved into the context, they still match a fresh packing in file count,
// both hash sets and the index document.
TEST(AppContext, OwnsThePackedAssets) {
  auto packed = embedded_assets();
  const auto& held = context().assets;
  EXPECT_EQ(held.files.size(), packed.files.size());
  EXPECT_EQ(held.script_hashes, packed.script_hashes);
  EXPECT_EQ(held.inline_script_hashes, packed.inline_script_hashes);
  EXPECT_EQ(held.get("/index.html"), packed.get("/index.html"));
}

}  // namespace
}  // namespace launcher
