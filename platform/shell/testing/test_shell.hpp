// A shell that records what the back end asks of it, for fast back-end tests.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/shell.hpp"
#include "shell/task_runtime.hpp"

namespace shell::testing {

// Stands in for a web-view window. Each hide, show, unminimize and set_focus call appends its own
// name and always succeeds, so after `show()` then `set_focus()`, `operations()` returns {"show",
// "set_focus"}.
class TestWindow : public Window {
 public:
  explicit TestWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<void> hide() override { return record("hide"); }
  Result<void> show() override { return record("show"); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> set_focus() override { return record("set_focus"); }

  // The operations asked for so far, in order.
  std::vector<std::string> operations() const {
    // Returns a copy under the lock, so a test can inspect it while other threads keep recording.
    std::lock_guard lock(mutex_);
    return operations_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    operations_.clear();
  }

 private:
  Result<void> record(const char* op) {
    std::lock_guard lock(mutex_);
    operations_.emplace_back(op);
    return qb::success();
  }
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
};

class TestChannel : public Channel {
 public:
  // The message is stored before the failure flag is checked, so a test sees every send that was
  // tried, even while failing.
  Result<void> send(std::string json_text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(json_text));
    if (failing_) return qb::fail("the page is gone");
    return qb::success();
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Every later send is still recorded but reports a failure.
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  bool failing_ = false;
};

// Thrown by TestApp::restart so a test can see that a restart was asked for,
// and with which command line the program would have started again.
struct RestartRequested : std::runtime_error {
  explicit RestartRequested(std::vector<std::string> line)
      : std::runtime_error("restart requested"), command_line(std::move(line)) {}
  std::vector<std::string> command_line;
};

// The answer of one page call.
struct Answer {
  bool ok = false;
  std::string json;
};

class TestApp : public AppHandle {
 public:
  explicit TestApp(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

  // Adds a web-view window with this label.
  std::shared_ptr<TestWindow> add_window(const std::string& label) {
    auto w = std::make_shared<TestWindow>(label);
    std::lock_guard lock(mutex_);
    // A second window with the same label replaces the first in the map; a test that still holds
    // the first pointer keeps it alive.
    windows_[label] = w;
    return w;
  }
  std::shared_ptr<Window> webview_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    // An unknown label gives nullptr.
    return it == windows_.end() ? nullptr : it->second;
  }

  Result<void> emit(std::string_view event, std::string payload_json) override {
    // Matching handlers are copied under the lock and called after it is released. A handler can
    // then call `listen`, `unlisten` or `emit` without deadlocking on the non-recursive mutex. The
    // event is recorded even when nobody listens.
    std::vector<EventHandler> handlers;
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload_json);
      for (auto& [id, l] : listeners_)
        if (l.first == event) handlers.push_back(l.second);
    }
    for (auto& h : handlers) h(payload_json);
    return qb::success();
  }
  ListenerId listen(std::string event, EventHandler handler) override {
    std::lock_guard lock(mutex_);
    // Ids are pre-incremented from 0, so the first is 1. `unlisten` only erases the entry and
    // `next_id_` only grows, so an id is not handed out twice.
    listeners_[++next_id_] = {std::move(event), std::move(handler)};
    return next_id_;
  }
  void unlisten(ListenerId id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  // Events emitted so far: (name, payload JSON).
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  Result<std::filesystem::path> app_data_dir() override {
    // An empty path, which is the default, makes `app_data_dir` fail, so a test can take the
    // branch where no data directory is available.
    if (data_dir_.empty()) return qb::fail("no data directory in this test");
    return data_dir_;
  }

  StateMap& mutable_state() { return state_; }
  const StateMap& state() const override { return state_; }
  TaskRuntime& runtime() override { return runtime_; }
  const std::vector<std::shared_ptr<Plugin>>& plugins() const override { return plugins_; }
  std::vector<std::shared_ptr<Plugin>>& mutable_plugins() { return plugins_; }
  const std::vector<std::string>& args() const override { return args_; }
  std::vector<std::string>& mutable_args() { return args_; }
  // What the builder's restart_arguments would be in the program.
  void set_restart_arguments(RestartArguments extra) { restart_arguments_ = std::move(extra); }
  // Throws instead of restarting the process, carrying the command line that
  // `restart_command_line` builds from this app's state and the extra arguments set above.
  [[noreturn]] void restart() override { throw RestartRequested(restart_command_line(*this, restart_arguments_)); }

  // A channel the page would have made; `channel_ref(id)` is its argument form.
  std::shared_ptr<TestChannel> add_channel(int id) {
    auto c = std::make_shared<TestChannel>();
    std::lock_guard lock(mutex_);
    channels_[id] = c;
    return c;
  }
  // An object with the single key kChannelKey mapped to `id`: exactly the shape the resolver
  // passed to `Invoke` below accepts.
  static Json channel_ref(int id) { return Json{{std::string(kChannelKey), id}}; }

  // A page call from `window` (nullptr: not a web-view window). The future
  // is ready once the call has been answered.
  std::pair<Invoke, std::future<Answer>> make_invoke(std::string command, Json args,
                                                     std::shared_ptr<Window> window) {
    struct Reply : Invoke::Reply {
      std::promise<Answer> promise;
      // Fulfils the future handed back to the test. A second `send` on the same reply would throw
      // std::future_error, since a promise can be set only once.
      void send(bool ok, std::string json) override { promise.set_value(Answer{ok, std::move(json)}); }
    };
    auto reply = std::make_unique<Reply>();
    auto future = reply->promise.get_future();
    // A call not coming from a web-view window gets an empty label.
    std::string label = window ? window->label() : "";
    Invoke invoke(std::move(command), std::move(args), std::move(window), label, std::move(reply), *this,
                  [this](const Json& arg) -> Result<std::shared_ptr<Channel>> {
                    // Accepts only an object with exactly one key, kChannelKey, holding an
                    // integer. For example, {kChannelKey: 3} resolves to the channel from
                    // `add_channel(3)`, and any other shape fails before the lock is taken. The
                    // lambda captures `this`, so the TestApp must outlive the Invoke.
                    if (!arg.is_object() || arg.size() != 1 || !arg.contains(kChannelKey) ||
                        !arg[kChannelKey].is_number_integer())
                      return qb::fail("not a channel");
                    std::lock_guard lock(mutex_);
                    auto it = channels_.find(arg[kChannelKey].get<int>());
                    if (it == channels_.end()) return qb::fail("unknown channel");
                    return std::shared_ptr<Channel>(it->second);
                  });
    return {std::move(invoke), std::move(future)};
  }

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TestWindow>> windows_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_id_ = 0;
  std::map<int, std::shared_ptr<TestChannel>> channels_;
  StateMap state_;
  TaskRuntime runtime_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  // Starts with a single program-name entry, as a real command line has.
  std::vector<std::string> args_{"quillbay-launcher"};
  RestartArguments restart_arguments_;
};

}  // namespace shell::testing
