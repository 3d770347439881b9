#include "app_context.hpp"

#include "../../config/config.hpp"
#include "generated/embedded_files.hpp"
#include "shell/shell.hpp"

namespace launcher {

shell::AppContext build_app_context(shell::EmbeddedAssets assets) {
  shell::AppContext context;
  context.config = config::app_config();
  context.assets = std::move(assets);

  auto version = qb::SemVer::parse(config::kVersion);
  if (!version) shell::fatal("the configured version is not a semantic version", version.error());
  context.package = {std::string(config::kProductName), std::move(*version), "", "", "quillbay-launcher"};

  context.access = shell::acl::build_access_control(config::main_capability());
  // Made at build time from icons/32x32.png.
  context.default_icon = {32, 32, generated::default_icon_rgba};
  // The page's global script object: the shell's API, then its plugins'.
  context.scripts = {generated::shell_script_text, generated::url_scheme_script_text,
                     generated::updater_script_text};
  return context;
}

}  // namespace launcher
