// The launcher's configuration, compiled in.
#pragma once

#include <string_view>

#include "shell/acl.hpp"
#include "shell/context.hpp"

namespace launcher::config {

inline constexpr std::string_view kProductName = "Quillbay Launcher";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kIdentifier = "zud.ozazozuvuzore.vuduviro";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kUrlScheme = "vardlen";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self'; style-src 'self'; font-src 'self'";

// The whole configuration table (identity, window, policy, packaging, plugins).
shell::Config app_config();

// What the page in window `main` may call of the shell and its plugins.
shell::acl::Capability main_capability();

// "https://" + update host + "/launcher/latest.json".
std::string update_endpoint();

}  // namespace launcher::config
