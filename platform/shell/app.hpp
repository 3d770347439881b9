// Building and running the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace shell {

// A facility registered with the builder. Each hook is optional.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // While the application is built, before any window exists. A failure
  // stops the build. (The single-instance guard ends a second copy here.)
  virtual Result<void> on_build(AppHandle&, const AppContext&) { return qb::success(); }
  // On the main thread, when the event loop is ready, before the setup step.
  virtual void on_ready(AppHandle&) {}
  // Just before the process is replaced by a restart.
  virtual void before_restart() {}
  // May take out arguments that the restarted program must not see again.
  virtual void edit_restart_arguments(std::vector<std::string>&) const {}
};

// Arguments the application adds to a restart's command line (state that must
// survive into the restarted program). Asked once, after every plugin's
// before_restart, so nothing that arrives through a plugin can come later.
using RestartArguments = std::function<std::vector<std::string>(AppHandle&)>;

// A restart's command line: the program's own arguments as the plugins edit
// them, then the plugins' before_restart, then what `extra` adds (if set).
std::vector<std::string> restart_command_line(AppHandle& app, const RestartArguments& extra);

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    state_.manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder& setup(SetupHandler handler) {
    setup_ = std::move(handler);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
  }
  Builder& restart_arguments(RestartArguments handler) {
    restart_arguments_ = std::move(handler);
    return *this;
  }

  // Builds the GTK application (gtk_app.cpp). `argc`/`argv` are the
  // program's own, kept for restarts and handed to the plugins.
  class App;
  Result<std::unique_ptr<App>> build(AppContext context, int argc, char** argv);

  std::vector<std::shared_ptr<Plugin>> plugins_;
  StateMap state_;
  SetupHandler setup_;
  CommandHandler commands_;
  RestartArguments restart_arguments_;
};

class Builder::App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  // Runs the event loop; does not return.
  [[noreturn]] virtual void run() = 0;
};

// Plugins can find each other through the handle's plugin list.
template <class T>
std::shared_ptr<T> find_plugin(const std::vector<std::shared_ptr<Plugin>>& plugins) {
  for (const auto& p : plugins)
    if (auto typed = std::dynamic_pointer_cast<T>(p)) return typed;
  return nullptr;
}

}  // namespace shell
