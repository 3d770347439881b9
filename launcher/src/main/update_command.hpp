// The command `update_launcher`: the launcher updates itself.
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace launcher {

// Answers `call` with false when no update was installed; after an installed
// update the program restarts and the call is not answered.
void update_launcher(shell::AppHandle& app, std::shared_ptr<shell::Channel> on_progress, shell::Invoke call);

}  // namespace launcher
