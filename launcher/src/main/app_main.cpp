// Start-up: register everything with the shell, build the context on a
// thread of its own, build the application and hand over to the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "../game/play_links.hpp"
#include "../game/play_state.hpp"
#include "app_context.hpp"
#include "command_table.hpp"
#include "shell/app.hpp"
#include "single_instance/single_instance.hpp"
#include "updater/updater.hpp"
#include "url_scheme/url_scheme.hpp"
#include "window.hpp"

namespace launcher {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
  shell::EmbeddedAssets assets;
  std::optional<shell::AppContext> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_app_context(std::move(job->assets));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown exception\n");
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_own_thread(shell::EmbeddedAssets assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "building the application context failed\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

[[noreturn]] void app_main(int argc, char** argv) {
  shell::Builder builder;
  builder.plugin(std::make_shared<single_instance::Guard>(on_second_instance))
      .plugin(std::make_shared<url_scheme::Handler>())
      .plugin(std::make_shared<updater::UpdaterPlugin>())
      .manage<Busy>()
      .manage<PlayRequest>()
      .setup(setup_app)
      .invoke_handler(command_dispatcher)
      .restart_arguments(hand_over_play_request);

  shell::AppContext context = build_context_on_own_thread(embedded_assets());

  auto app = builder.build(std::move(context), argc, argv);
  if (!app) shell::fatal("error while running the launcher", app.error());
  (*app)->run();
  // run() ends the process; a call through the interface does not tell the
  // compiler so.
  std::abort();
}

}  // namespace launcher
