// Inside the GTK/WebKitGTK shell: shared by its gtk_*.cpp files only.
//
// Everything that touches GTK or WebKit runs on the main thread; other
// threads hand work over with post().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "shell/task_runtime.hpp"

namespace shell::gtk {

// The application's own scheme: pages load from kScheme://localhost/<key>.
inline constexpr const char* kScheme = "qb";
inline constexpr const char* kBridgeName = "__shell";

// Runs `work` on the main thread, after everything posted before it.
void post(std::function<void()> work);

// One web view and the page it shows. A new document (navigation, reload)
// or the end of the view makes every channel of the old page fail.
struct PageView {
  std::string label;
  WebKitWebView* view = nullptr;  // main thread only; null once destroyed
  std::atomic<std::uint64_t> generation{1};
  std::atomic<bool> gone{false};
};

class App;

class ShellWindow : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(std::string label, std::shared_ptr<PageView> page) : label_(std::move(label)), page_(std::move(page)) {}
  std::string label() const override { return label_; }
  Result<void> hide() override;
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;

  const std::shared_ptr<PageView>& page() const { return page_; }

  GtkWindow* widget = nullptr;  // main thread only; null once destroyed
  std::atomic<bool> closed{false};

 private:
  Result<void> on_main(void (*op)(GtkWindow*));
  std::string label_;
  std::shared_ptr<PageView> page_;
};

// A channel to one page, valid while that page is shown.
class PageChannel : public Channel {
 public:
  PageChannel(std::shared_ptr<PageView> page, std::uint64_t generation, std::int64_t id)
      : page_(std::move(page)), generation_(generation), id_(id) {}
  Result<void> send(std::string json_text) override;
  bool page_gone() const;
  const std::shared_ptr<PageView>& page() const { return page_; }

 private:
  std::shared_ptr<PageView> page_;
  std::uint64_t generation_;
  std::int64_t id_;
};

class App : public Builder::App, public AppHandle {
 public:
  App(AppContext context, Builder& builder, std::vector<std::string> args, std::string executable);
  ~App() override;

  // Builder::App
  AppHandle& handle() override { return *this; }
  [[noreturn]] void run() override;

  // AppHandle
  std::shared_ptr<Window> webview_window(std::string_view label) override;
  Result<void> emit(std::string_view event, std::string payload_json) override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  Result<std::filesystem::path> app_data_dir() override;
  const StateMap& state() const override { return state_; }
  TaskRuntime& runtime() override { return runtime_; }
  const std::vector<std::shared_ptr<Plugin>>& plugins() const override { return plugins_; }
  const std::vector<std::string>& args() const override { return args_; }
  [[noreturn]] void restart() override;

  Result<void> run_build_hooks();
  const AppContext& context() const { return context_; }

  // Page-side event listeners (gtk_bridge.cpp).
  ListenerId listen_page(std::string event, std::shared_ptr<PageChannel> channel);
  bool unlisten_page(ListenerId id);
  // Sends an event to the page listeners; `target` empty means every page,
  // else only pages whose web-view label is `target`.
  Result<void> emit_to_pages(std::string_view target, std::string_view event, const std::string& payload_json);

  // Hands one page call (main thread) through admission to its handler.
  void dispatch(Invoke call, bool local);

 private:
  friend struct Startup;
  void start();  // main thread, once the loop runs
  Result<void> create_window(const WindowConfig& config);
  WebKitWebContext* web_context(bool ephemeral);
  void on_window_destroyed(const std::string& label);
  void handle_event_command(Invoke& call);

  AppContext context_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  StateMap state_;
  SetupHandler setup_;
  CommandHandler commands_;
  RestartArguments restart_arguments_;
  TaskRuntime runtime_;
  std::vector<std::string> args_;
  std::string executable_;

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;
  ListenerId next_listener_ = 0;
  std::map<ListenerId, std::pair<std::string, EventHandler>> native_listeners_;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<PageChannel>>> page_listeners_;

  WebKitWebContext* context_persistent_ = nullptr;
  WebKitWebContext* context_ephemeral_ = nullptr;
};

// gtk_scheme.cpp: serves the asset set under kScheme on `web_context`.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context);
// gtk_scheme.cpp: whether `uri` (may be null) is one of the application's own
// pages, at kAppOrigin.
bool is_app_uri(const char* uri);

// gtk_bridge.cpp: the page bridge of one web view (script, message handler).
WebKitUserContentManager* make_content_manager(App& app, const AppContext& context,
                                               std::shared_ptr<ShellWindow> window);

}  // namespace shell::gtk
