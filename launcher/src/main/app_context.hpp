// The application context: configuration, page assets, icon, package
// information, access control and the page's script API.
#pragma once

#include "shell/context.hpp"

namespace launcher {

// Built once, on the context thread; takes the asset set by value.
shell::AppContext build_app_context(shell::EmbeddedAssets assets);

// The page's files as packed at build time (generated).
shell::EmbeddedAssets embedded_assets();

}  // namespace launcher
