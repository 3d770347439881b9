// The one window that the back end addresses, and the second-start callback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace launcher {

// The window labelled "main" if it exists and holds a web view, else nullptr.
std::shared_ptr<shell::Window> main_window(shell::AppHandle& app);

// Unminimizes, shows and focuses `window` (each answer ignored).
void raise_window(shell::Window& window);

// A second copy of the program started: bring our window forward. The second
// copy's arguments and working directory are deliberately not used.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string working_directory);

}  // namespace launcher
