#include "update_command.hpp"

namespace launcher {

void update_launcher(shell::AppHandle&, std::shared_ptr<shell::Channel>, shell::Invoke call) {
  call.reject_text("update_launcher is not available yet");
}

}  // namespace launcher
