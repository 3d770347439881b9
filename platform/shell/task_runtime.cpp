#include "shell/task_runtime.hpp"

namespace shell {

// Starts each task on its own detached thread; false when no thread starts.
bool TaskRuntime::spawn(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace shell
