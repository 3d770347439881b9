#include "play_links.hpp"

namespace launcher {

qb::Result<void> setup_app(shell::AppHandle&) { return qb::success(); }  // links not wired yet

}  // namespace launcher
