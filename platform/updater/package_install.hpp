// Installing an update package on Linux.
//
// The package is a gzip-compressed tar archive whose one regular file is the
// launcher's executable, `quillbay-launcher`, at the top (a "./" entry for the
// top folder may come with it). Nothing else is accepted: no other file, no
// folder, no link, no absolute or climbing name. The new executable is written
// beside the one it replaces, synced, made executable and renamed over it, so
// the old file stays whole until the new one is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace updater {

inline constexpr std::string_view kExecutableName = "quillbay-launcher";

qb::Result<void> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& target);

// The running program's file: /proc/self/exe, else the program name
// (`args[0]`) resolved. Ask at start: once the file is replaced the link
// names a deleted file.
qb::Result<std::filesystem::path> running_executable(const std::vector<std::string>& args);

}  // namespace updater
