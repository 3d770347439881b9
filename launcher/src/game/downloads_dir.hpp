// The `downloads` folder: made when missing, and cleared of other versions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "progress.hpp"

namespace launcher {

// Creates `downloads` with its parents, then deletes every file in it whose
// name does not begin with "<version>-" (failures ignored; folders stay).
// nullopt = success; else kind `install`.
std::optional<PlayError> prepare_downloads(const std::filesystem::path& downloads, const std::string& version);

// "<version>-darwin.zip" in `downloads`.
std::filesystem::path archive_path(const std::filesystem::path& downloads, const std::string& version);

}  // namespace launcher
