/*
 * Looks up the main window by its configured label and brings it forward, which is how a second
 * start of the program is answered.
 */
#include "window.hpp"

#include "../../config/config.hpp"

namespace launcher {

std::shared_ptr<shell::Window> main_window(shell::AppHandle& app) {
  return app.webview_window(config::kMainWindowLabel);
}

void raise_window(shell::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.set_focus();
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) {
  if (auto window = main_window(app)) raise_window(*window);
}

}  // namespace launcher
