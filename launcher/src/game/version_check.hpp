// The game's version file, and the command `is_online`.
#pragma once

namespace launcher {

// True when the version file can be fetched and holds a valid version.
bool is_online();

}  // namespace launcher
