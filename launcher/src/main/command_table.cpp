/*
 * Routes the page's commands by exact, case-sensitive name. `play`, `is_online` and
 * `update_launcher` move their call into a task on the app's runtime, while `has_play_request` is
 * answered at once on the calling thread. A taken call is always moved on or answered; an untaken
 * one is left untouched for the shell.
 */
#include "command_table.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "../game/play.hpp"
#include "../game/play_state.hpp"
#include "../game/version_check.hpp"
#include "shell/task_runtime.hpp"
#include "update_command.hpp"
#include "window.hpp"

namespace launcher {
namespace {

// Moves the call into a task of its own; the table keeps nothing of it.
template <class Body>
void spawn_task(shell::Invoke& call, Body body) {
  // The call moves into shared ownership, so the `call` the caller passed is left moved-from;
  // every copy of the lambda shares this one object.
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  shell::TaskRuntime& runtime = owned->app().runtime();
  // When spawn fails, the call is still held here and is rejected with the command's name.
  if (!runtime.spawn([owned, body]() mutable {
        // A stop inside a command (the HTTP client cannot be built) ends only
        // its task; the dropped call is rejected as unanswered.
        try {
          body(std::move(*owned));
        } catch (const std::exception& e) {
          // Only std::exception is caught and printed.
          std::fprintf(stderr, "%s\n", e.what());
        }
      }))
    owned->reject_text("command " + owned->command() + ": no task could be started");
}

void has_play_request(shell::Invoke& call) {
  auto state = call.state<PlayRequest>("playRequest");
  if (!state) return call.reject_text(state.error());
  bool fresh = false;
  {
    // `pending` is read under its mutex and left in place, so asking again gives the same answer.
    std::lock_guard lock((*state)->mutex);
    if ((*state)->pending) fresh = is_fresh(*(*state)->pending, monotonic_now());
  }
  call.resolve(fresh ? "true" : "false");
}

void is_online_invoke(shell::Invoke call) { call.resolve(is_online(HttpClientSettings::from_build()) ? "true" : "false"); }

void update_launcher_invoke(shell::Invoke call) {
  auto channel = call.channel_arg("onProgress");
  if (!channel) return call.reject_text(channel.error());
  // The call is handed on; update_launcher answers it or restarts the program.
  update_launcher(call.app(), std::move(*channel), std::move(call));
}

}  // namespace

// Returns true once the call is taken, after which the caller's `call` may have been moved out.
bool command_dispatcher(shell::Invoke& call) {
  const std::string& name = call.command();
  if (name == "play") {
    spawn_task(call, play_invoke);
  } else if (name == "is_online") {
    spawn_task(call, is_online_invoke);
  } else if (name == "update_launcher") {
    spawn_task(call, update_launcher_invoke);
  } else if (name == "has_play_request") {
    has_play_request(call);
  } else {
    return false;
  }
  return true;
}

// The arguments are checked in order, and the first failure rejects with its error text, so `play`
// runs only when all four are present. Success resolves with "null"; a play error rejects with its
// JSON.
void play_invoke(shell::Invoke call) {
  auto window = call.window();
  if (!window) return call.reject_text(window.error());
  auto busy = call.state<Busy>("busy");
  if (!busy) return call.reject_text(busy.error());
  auto offline = call.bool_arg("offline");
  if (!offline) return call.reject_text(offline.error());
  auto channel = call.channel_arg("onProgress");
  if (!channel) return call.reject_text(channel.error());

  auto error = play(call.app(), **window, **busy, *offline, std::move(*channel), HttpClientSettings::from_build());
  if (error)
    call.reject(error->to_json());
  else
    call.resolve("null");
}

}  // namespace launcher
