// Where the commands' work runs.
//
// Command tasks are few (one per page call) and mostly wait on the network or
// on the game, so each gets a thread of its own rather than a slot in a fixed
// pool that long waits could exhaust. Blocking file work is started by a task
// and awaited by it, one step at a time.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/result.hpp"

namespace shell {

class TaskRuntime {
 public:
  // Starts `task` on a worker; does not wait for it. Returns false when no
  // thread could be started (the task is then dropped without running).
  bool spawn(std::function<void()> task);

  // Runs `work` on the blocking pool and waits for its end. An exception that
  // escapes `work`, or a thread that cannot be started, becomes a failure
  // whose text begins with "task failure".
  template <class F>
  auto run_blocking(F&& work) -> qb::Result<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::promise<qb::Result<R>> done;
    auto answer = done.get_future();
    auto body = [&done, &work]() {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          done.set_value(qb::Result<R>{});
        } else {
          done.set_value(qb::Result<R>(work()));
        }
      } catch (const std::exception& e) {
        done.set_value(qb::fail(std::string("task failure: ") + e.what()));
      } catch (...) {
        done.set_value(qb::fail("task failure: unknown exception"));
      }
    };
    try {
      std::thread(body).join();
    } catch (const std::system_error& e) {
      return qb::fail(std::string("task failure: cannot start a blocking thread: ") + e.what());
    }
    return answer.get();
  }
};

}  // namespace shell
