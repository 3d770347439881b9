// The web-view shell as the launcher's back end sees it.
//
// Two implementations stand behind these interfaces: the GTK/WebKitGTK shell
// that the program runs on (gtk_*.cpp) and a recording one for the back
// end's tests (testing/test_shell.hpp). Nothing in launcher/ includes a GTK or
// WebKit header.
//
// Threading: every operation here may be called from any thread. Operations
// that touch the window system are posted to the main thread in call order and
// do not wait for their effect.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace shell {

using qb::Result;
using Json = nlohmann::json;

class TaskRuntime;
class Plugin;

// How a channel reference travels in command arguments: {"$channel": <id>}.
inline constexpr std::string_view kChannelKey = "$channel";

// A native window holding one web view.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
};

// A message channel from the back end to one page, created by the page with
// `new window.__SHELL__.core.Channel()` and passed as a command argument.
// Messages reach the page in send order; once the page is gone every send
// fails.
class Channel {
 public:
  virtual ~Channel() = default;
  // Delivers one JSON text as one message.
  virtual Result<void> send(std::string json_text) = 0;
};

// Shared state looked up by type. Filled before the application is built,
// read-only afterwards (the values themselves carry their own locks).
class StateMap {
 public:
  template <class T, class... Args>
  void manage(Args&&... args) {
    states_.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::forward<Args>(args)...));
  }
  // The registered value, or nullptr when nothing of that type was registered.
  template <class T>
  T* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const std::string& payload_json)>;

// The running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window labelled `label` if it exists and holds a web view.
  virtual std::shared_ptr<Window> webview_window(std::string_view label) = 0;

  // Sends an application-wide event to every listener: the pages' and the
  // native ones registered with listen(). `payload_json` is a JSON text.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
  virtual ListenerId listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // The per-user data directory: $XDG_DATA_HOME/<identifier>, else
  // $HOME/.local/share/<identifier>. Not created here.
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  virtual const StateMap& state() const = 0;
  virtual TaskRuntime& runtime() = 0;

  // The registered plugins, in registration order.
  virtual const std::vector<std::shared_ptr<Plugin>>& plugins() const = 0;
  // The program's own command-line arguments, the program name first.
  virtual const std::vector<std::string>& args() const = 0;

  // Ends this process and starts the program again with its original
  // arguments, from the executable file as it is now on disk.
  [[noreturn]] virtual void restart() = 0;
};

// One page call. Answered exactly once through its resolve/reject; a call
// dropped without an answer is rejected with a text saying so, so the page's
// promise always settles.
class Invoke {
 public:
  struct Reply {
    virtual ~Reply() = default;
    // `ok` answers with `json_text`, else rejects with it.
    virtual void send(bool ok, std::string json_text) = 0;
  };

  Invoke(std::string command, Json args, std::shared_ptr<Window> window, std::string webview_label,
         std::unique_ptr<Reply> reply, AppHandle& app,
         std::function<Result<std::shared_ptr<Channel>>(const Json&)> channel_from_arg);
  Invoke(Invoke&&) noexcept;
  Invoke& operator=(Invoke&&) = delete;
  ~Invoke();

  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }
  AppHandle& app() const { return *app_; }
  const std::string& webview_label() const { return webview_label_; }

  // The window that holds the calling web view, or an error when the caller
  // is not a web-view window.
  Result<std::shared_ptr<Window>> window() const;

  // The argument `key` as a channel reference.
  Result<std::shared_ptr<Channel>> channel_arg(std::string_view key) const;
  // The argument `key` as a JSON boolean.
  Result<bool> bool_arg(std::string_view key) const;
  // Shared state of type T, or the missing-state text naming `parameter`.
  template <class T>
  Result<T*> state(std::string_view parameter) const {
    if (T* value = app_->state().get<T>()) return value;
    return missing_state(parameter);
  }

  void resolve(std::string json_text);
  void reject(std::string json_text);
  // Rejects with `text` as a JSON string.
  void reject_text(std::string_view text);

 private:
  qb::Failure missing_state(std::string_view parameter) const;

  std::string command_;
  Json args_;
  std::shared_ptr<Window> window_;
  std::string webview_label_;
  std::unique_ptr<Reply> reply_;
  AppHandle* app_;
  std::function<Result<std::shared_ptr<Channel>>(const Json&)> channel_from_arg_;
};

// The command table: takes the call (moving it out) and answers true, or
// leaves it and answers false, and the shell rejects it as not found.
using CommandHandler = std::function<bool(Invoke&)>;

// The setup step, run once on the main thread when the event loop is ready
// and every configured window exists.
using SetupHandler = std::function<Result<void>(AppHandle&)>;

// Ends the program for a state that a correct build cannot reach: writes
// "<message>: <error>" (or just the message) on standard error and exits 101.
[[noreturn]] void fatal(std::string_view message, std::string_view error = {});

// Quotes `text` as a JSON string.
std::string json_string(std::string_view text);

}  // namespace shell
