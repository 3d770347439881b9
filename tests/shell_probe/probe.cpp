// A small program on the real GTK shell, with its own page and commands,
// that checks page calls, channels, events, the asset scheme and restart
// from inside a real web view. The page reports its checks through the
// command "report"; this program prints them ("ok <name>" / "FAIL <name>:
// <detail>") and ends with status 0 only when every check passed.
//
// usage (under an X server, HOME and XDG_DATA_HOME set): shell_probe <args...>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "generated_probe/embedded_files.hpp"
#include "shell/app.hpp"
#include "shell/page_policy.hpp"
#include "shell/task_runtime.hpp"

namespace launcher {
shell::EmbeddedAssets embedded_assets();  // packed from tests/shell_probe/page
}

namespace {

// Also names the data directory that the setup step expects: $XDG_DATA_HOME/test.shell.probe.
constexpr const char* kIdentifier = "test.shell.probe";

// Shared by the setup step, the command handler, the spawned tasks and the page-event listener. It
// is always reached through probe_state().
struct ProbeState {
  std::mutex mutex;
  // Counts "phase" calls in a run that was not restarted.
  int phase = 0;
  // Set when the restart marker is found at setup; "phase" then answers 3.
  bool restarted = false;
  bool failed = false;
  std::vector<std::string> native_heard;
  // The channel from "keep_channel", reused by "send_kept" after the page reloads.
  std::shared_ptr<shell::Channel> kept;
  std::string expected_policy;
  std::vector<std::pair<std::string, bool>> native_checks;
};

ProbeState& probe_state() {
  static ProbeState state;
  return state;
}

// Dereferences app_data_dir() without checking it.
std::filesystem::path marker_path(shell::AppHandle& app) { return *app.app_data_dir() / "restarted"; }

// Any failed check makes failed true for the rest of the run. The lock also keeps the printed
// lines from interleaving between threads.
void record(const std::string& name, bool ok, const std::string& detail = {}) {
  std::lock_guard lock(probe_state().mutex);
  if (!ok) probe_state().failed = true;
  if (ok)
    std::printf("ok %s\n", name.c_str());
  else
    std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
  std::fflush(stdout);
}

// Notes the order of the plugin hooks and writes the restart marker.
class ProbePlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  qb::Result<void> on_build(shell::AppHandle& app, const shell::AppContext&) override {
    hooks.push_back("build");
    // No window exists while the application is built.
    if (app.webview_window("main")) hooks.push_back("window-too-early");
    return qb::success();
  }
  void on_ready(shell::AppHandle& app) override {
    hooks.push_back(app.webview_window("main") ? "ready" : "ready-without-window");
  }
  // Writing the marker here lets the next run's setup step detect that it follows a restart;
  // marker is set in that setup step.
  void before_restart() override {
    std::ofstream(marker) << "restarted\n";
  }
  std::vector<std::string> hooks;
  std::filesystem::path marker;
};

template <class Body>
bool in_task(shell::Invoke& call, Body body) {
  // The Invoke is moved into a shared_ptr that the task copies, so it outlives this call.
  // Returning true at once means the answer comes later from the task.
  auto owned = std::make_shared<shell::Invoke>(std::move(call));
  owned->app().runtime().spawn([owned, body]() mutable { body(*owned); });
  return true;
}

bool commands(shell::Invoke& call) {
  const std::string& name = call.command();
  shell::AppHandle& app = call.app();
  if (name == "phase") {
    int phase;
    {
      std::lock_guard lock(probe_state().mutex);
      // Before a restart each call returns the next number, 1 then 2. After a restart every call
      // returns 3.
      phase = probe_state().restarted ? 3 : ++probe_state().phase;
    }
    // The policy built in probe_context travels with the phase so the page can compare it with the
    // one it was served.
    call.resolve(shell::Json{{"phase", phase}, {"policy", probe_state().expected_policy}}.dump());
  } else if (name == "echo") {
    call.resolve(call.args().dump());
  } else if (name == "fail") {
    call.reject(call.args()["value"].dump());
  } else if (name == "throw") {
    throw std::runtime_error("boom");
  } else if (name == "drop") {
    // The moved-into local is destroyed at the end of this branch with neither resolve nor reject
    // called.
    shell::Invoke taken = std::move(call);  // dropped unanswered
  } else if (name == "not_json") {
    call.resolve("{not json");
  } else if (name == "stream") {
    return in_task(call, [](shell::Invoke& c) {
      auto channel = c.channel_arg("onProgress");
      if (!channel) return c.reject_text(channel.error());
      int count = c.args().value("count", 0);
      // Sends {"i":0} through {"i":count-1} before "done"; each send result is discarded, and a
      // missing count sends nothing.
      for (int i = 0; i < count; ++i) (void)(*channel)->send(shell::Json{{"i", i}}.dump());
      c.resolve("\"done\"");
    });
  } else if (name == "emit") {
    return in_task(call, [](shell::Invoke& c) {
      auto sent = c.app().emit(c.args()["event"].get<std::string>(), c.args()["payload"].dump());
      if (!sent) return c.reject_text(sent.error());
      c.resolve("null");
    });
  } else if (name == "native_heard") {
    shell::Json heard = shell::Json::array();
    std::lock_guard lock(probe_state().mutex);
    for (const auto& p : probe_state().native_heard) heard.push_back(shell::Json::parse(p));
    call.resolve(heard.dump());
  } else if (name == "window_ops") {
    return in_task(call, [](shell::Invoke& c) {
      auto window = c.window();
      if (!window) return c.reject_text(window.error());
      // The check also requires that an unknown label yields no window.
      bool ok = c.app().webview_window("elsewhere") == nullptr;
      // "hide" only hides. Any other op unminimizes, shows and focuses, stopping at the first step
      // that fails.
      if (c.args().value("op", "") == "hide")
        ok = ok && (*window)->hide().ok();
      else
        ok = ok && (*window)->unminimize().ok() && (*window)->show().ok() && (*window)->set_focus().ok();
      c.resolve(ok ? "true" : "false");
    });
  } else if (name == "keep_channel") {
    auto channel = call.channel_arg("onProgress");
    // The comma expression rejects and still returns true, since the command was handled.
    if (!channel) return call.reject_text(channel.error()), true;
    probe_state().kept = *channel;
    call.resolve((*channel)->send("{\"hello\":1}").ok() ? "true" : "false");
  } else if (name == "send_kept") {
    // The reload commits a new document before this page can call.
    auto sent = probe_state().kept->send("{\"late\":1}");
    // error is empty whenever the send succeeded.
    call.resolve(shell::Json{{"sent", sent.ok()}, {"error", sent.ok() ? "" : sent.error()}}.dump());
  } else if (name == "report") {
    for (const auto& r : call.args()["results"])
      record(r["name"].get<std::string>(), r["ok"].get<bool>(), r["detail"].get<std::string>());
    bool done = call.args().value("done", false);
    call.resolve("null");
    if (done) {
      std::fflush(stdout);
      // _Exit skips destructors and the run loop; the status is 1 if any check failed during the
      // run.
      std::_Exit(probe_state().failed ? 1 : 0);
    }
  } else if (name == "restart") {
    // No restart once a check has failed; the run ends with status 1.
    if (probe_state().failed) std::_Exit(1);
    app.restart();
  } else {
    // False tells the caller this handler does not know the command.
    return false;
  }
  return true;
}

// "--fail-setup" makes the setup step fail; "--twin-window" configures a
// second window with the label of the first.
bool has_arg(int argc, char** argv, std::string_view arg) {
  // Starts at 1 so the program name never matches; argv[i] is compared as text through
  // string_view.
  for (int i = 1; i < argc; ++i)
    if (argv[i] == arg) return true;
  return false;
}

shell::AppContext probe_context(bool twin_window) {
  shell::AppContext context;
  context.config.product_name = "Shell Probe";
  context.config.identifier = kIdentifier;
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Shell Probe";
  window.width = 640;
  window.height = 480;
  window.min_width = 640;
  window.min_height = 480;
  window.center = true;
  context.config.windows.push_back(window);
  // The same WindowConfig is pushed twice, so both windows carry the label "main".
  if (twin_window) context.config.windows.push_back(window);
  context.config.content_security_policy = "default-src 'self'; img-src 'self'; style-src 'self'";
  context.assets = launcher::embedded_assets();
  // Keep the first inline script's hash only: the second must not run.
  auto& inline_hashes = context.assets.inline_script_hashes["/index.html"];
  // Exactly two inline scripts are required. Only the first one's hash is kept, so the policy must
  // block the second.
  if (inline_hashes.size() != 2) shell::fatal("the probe page must hold two inline scripts");
  inline_hashes.resize(1);
  std::vector<std::string> hashes = context.assets.script_hashes;
  hashes.push_back(inline_hashes[0]);
  // The expected policy is the configured one plus every packed script hash and that single inline
  // hash.
  probe_state().expected_policy = shell::policy_with_script_hashes(context.config.content_security_policy, hashes);
  shell::acl::Capability capability;
  // Only the "main" window gets core:default through this capability.
  capability.windows = {"main"};
  capability.permissions = {"core:default"};
  context.access = shell::acl::build_access_control(capability);
  context.scripts = {probe_files::generated::shell_script_text};
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  auto plugin = std::make_shared<ProbePlugin>();
  shell::Builder builder;
  builder.plugin(plugin)
      .setup([plugin, fail_setup = has_arg(argc, argv, "--fail-setup")](shell::AppHandle& app) -> qb::Result<void> {
        if (fail_setup) return qb::fail("the probe was asked to fail");
        auto dir = app.app_data_dir();
        const char* xdg = std::getenv("XDG_DATA_HOME");
        record("the data directory is $XDG_DATA_HOME/<identifier>",
               dir && xdg && *dir == std::filesystem::path(xdg) / kIdentifier, dir ? dir->string() : dir.error());
        record("plugins are built, then made ready with the window, before the setup step",
               plugin->hooks == std::vector<std::string>{"build", "ready"});
        // Holds only when the probe is started with exactly one argument, "--probe=a b", whose
        // space must survive as one argument.
        record("the program's own arguments are kept", app.args().size() == 2 && app.args()[1] == "--probe=a b");
        record("the setup step runs with the window made", app.webview_window("main") != nullptr);
        std::filesystem::create_directories(*dir);
        plugin->marker = marker_path(app);
        // The marker is removed once seen, so only the run right after a restart counts as
        // restarted.
        if (std::filesystem::exists(plugin->marker)) {
          std::lock_guard lock(probe_state().mutex);
          probe_state().restarted = true;
          std::filesystem::remove(plugin->marker);
        }
        // Payloads heard here are what "native_heard" parses and returns to the page.
        app.listen("page-event", [](const std::string& payload) {
          std::lock_guard lock(probe_state().mutex);
          probe_state().native_heard.push_back(payload);
        });
        return qb::success();
      })
      .invoke_handler(commands);
  auto app = builder.build(probe_context(has_arg(argc, argv, "--twin-window")), argc, argv);
  if (!app) shell::fatal("cannot build the probe", app.error());
  (*app)->run();
}
