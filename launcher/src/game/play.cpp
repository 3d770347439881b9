#include "play.hpp"

namespace launcher {

std::optional<PlayError> play(shell::AppHandle&, shell::Window&, Busy&, bool, std::shared_ptr<shell::Channel>) {
  return PlayError{PlayErrorKind::launch, "play is not available yet"};
}

}  // namespace launcher
