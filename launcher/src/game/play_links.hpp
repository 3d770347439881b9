// Play links: vardlen://play?token=... turned into a pending play request.
#pragma once

#include "common/result.hpp"
#include "shell/shell.hpp"

namespace launcher {

// The setup step: wires the URL-scheme handler to the play links.
qb::Result<void> setup_app(shell::AppHandle& app);

}  // namespace launcher
