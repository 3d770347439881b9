// The real page in the real shell, under a virtual display: the page's
// subscription to "play-requested" (a plugin:event|listen call) must pass the
// shell's admission with the access table of the real context.
//
// Our command handler stands in for the launcher's command table. Once the
// page has finished its start (has_play_request), we send "play-requested";
// the page can only react by calling `play` if its listen call was admitted.
// Exit status 0 on `play`, 1 when it never comes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "main/app_context.hpp"
#include "shell/app.hpp"

namespace {

std::string seen;  // main thread only

[[noreturn]] void finish(int status, const char* message) {
  std::fprintf(status == 0 ? stdout : stderr, "%s (page calls: %s)\n", message, seen.c_str());
  std::fflush(nullptr);
  std::_Exit(status);
}

bool on_command(shell::Invoke& call) {
  const std::string& name = call.command();
  seen += (seen.empty() ? "" : ", ") + name;
  if (name == "update_launcher") {
    call.resolve("null");
  } else if (name == "is_online") {
    call.resolve("true");
  } else if (name == "has_play_request") {
    call.resolve("false");
    // The page is idle now, its listener registered at load.
    if (auto sent = call.app().emit("play-requested", "null"); !sent) finish(1, sent.error().c_str());
  } else if (name == "play") {
    call.resolve("null");
    finish(0, "play-requested reached the page: its listen call was admitted");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::fprintf(stderr, "the page never answered play-requested with play\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }).detach();

  shell::Builder builder;
  builder.invoke_handler(on_command);
  auto app = builder.build(launcher::build_app_context(launcher::embedded_assets()), argc, argv);
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->run();
}
