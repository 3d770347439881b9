// Building and running the GTK application: plugins' hooks, the windows of
// the configuration, the setup step, the event loop, restart.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "shell/data_dir.hpp"
#include "shell/gtk_shell.hpp"

namespace shell {

Result<std::unique_ptr<Builder::App>> Builder::build(AppContext context, int argc, char** argv) {
  // The executable as it is now: an update later replaces the file at this
  // path, and a restart runs the new one.
  std::string executable;
  {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) executable.assign(buffer, std::size_t(n));
  }
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

  // gtk_init edits its copy of the arguments; ours stay as given.
  int gtk_argc = argc;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return qb::fail("cannot open the display");

  // The builder's state, setup, command and restart-argument handlers are moved into the App, and
  // the plugins are copied, so the builder no longer holds those handlers after a build.
  auto app = std::make_unique<gtk::App>(std::move(context), *this, std::move(args), std::move(executable));
  // A failing plugin hook aborts the build, and the unique_ptr destroys the partly built App.
  if (auto built = app->run_build_hooks(); !built) return qb::fail(built.error());
  return std::unique_ptr<Builder::App>(std::move(app));
}

namespace gtk {

App::App(AppContext context, Builder& builder, std::vector<std::string> args, std::string executable)
    : context_(std::move(context)),
      plugins_(builder.plugins_),
      state_(std::move(builder.state_)),
      setup_(std::move(builder.setup_)),
      commands_(std::move(builder.commands_)),
      restart_arguments_(std::move(builder.restart_arguments_)),
      args_(std::move(args)),
      executable_(std::move(executable)) {}

// Releases whichever web contexts were made; each is null until it is created.
App::~App() {
  if (context_persistent_) g_object_unref(context_persistent_);
  if (context_ephemeral_) g_object_unref(context_ephemeral_);
}

Result<void> App::run_build_hooks() {
  for (const auto& plugin : plugins_) {
    auto built = plugin->on_build(*this, context_);
    if (!built) return qb::fail(std::string(plugin->name()) + ": " + built.error());
  }
  return qb::success();
}

void App::run() {
  // start is posted rather than called, so it runs only once gtk_main is dispatching. After the
  // loop quits, stdio is flushed and _Exit ends the process without running static destructors or
  // atexit handlers.
  post([this] { start(); });
  gtk_main();
  std::fflush(nullptr);
  std::_Exit(0);
}

void App::start() {
  const Icon& icon = context_.default_icon;
  // The pixel buffer must hold exactly width × height × 4 bytes; for example, a 32×32 icon needs
  // 4096 bytes. Otherwise no default icon is set.
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    // The bytes borrow icon.rgba without copying, which relies on context_ outliving the pixbuf's
    // use.
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  for (const auto& window : context_.config.windows) {
    if (!window.create) continue;
    // Windows marked create=false are skipped; any window that fails to build ends the process
    // through fatal.
    if (auto made = create_window(window); !made) fatal("Failed to setup app", made.error());
  }
  // Plugins' on_ready hooks run first, then the setup handler; an exception from either is
  // reported through the same fatal path.
  try {
    for (const auto& plugin : plugins_) plugin->on_ready(*this);
    if (setup_) {
      if (auto done = setup_(*this); !done) fatal("Failed to setup app", done.error());
    }
  } catch (const std::exception& e) {
    fatal("Failed to setup app", e.what());
  }
}

Result<std::filesystem::path> App::app_data_dir() {
  // Either getenv result may be null, and user_data_dir treats null as an absent variable.
  return user_data_dir(context_.config.identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

void App::restart() {
  std::vector<std::string> args = restart_command_line(*this, restart_arguments_);
  if (executable_.empty()) fatal("cannot restart", "the program's executable was not found at start");
  std::vector<char*> argv;
  // execv takes non-const char*, so pointers go into the strings of args, which stay alive until
  // the exec. The array ends with nullptr, as execv requires.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Buffered output would otherwise be lost, because exec replaces the process image.
  std::fflush(nullptr);
  execv(executable_.c_str(), argv.data());
  // This line is reached only when execv fails.
  fatal("cannot restart", std::strerror(errno));
}

}  // namespace gtk
}  // namespace shell
