// The entry names of a zip archive exactly as its central directory holds
// them, NUL bytes included (the zip reader's names end at the first NUL).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher {

// The raw names in central-directory order, read with pread from `fd`;
// none when the directory cannot be walked (the zip reader then judges it).
std::optional<std::vector<std::string>> raw_entry_names(int fd);

}  // namespace launcher
