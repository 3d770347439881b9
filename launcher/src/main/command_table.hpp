// The page's four commands.
#pragma once

#include "shell/shell.hpp"

namespace launcher {

// Takes the call if it names one of the four commands; false leaves it to
// the shell, which rejects it as not found.
bool command_dispatcher(shell::Invoke& call);

// The task body of one `play` call: extracts the arguments, runs `play`,
// answers the call.
void play_invoke(shell::Invoke call);

}  // namespace launcher
