// A restart after a self-update: the play request still pending goes over to
// the restarted program, which plays it; a taken or expired one does not, and
// no link the program was started with is delivered twice.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/game_paths.hpp"
#include "game/play.hpp"
#include "game/play_links.hpp"
#include "game/play_state.hpp"
#include "game_test_support.hpp"
#include "shell/testing/test_shell.hpp"
#include "single_instance/single_instance.hpp"
#include "url_scheme/url_scheme.hpp"

namespace launcher {
namespace {

using namespace launcher::testing;
using namespace std::chrono_literals;
using shell::testing::RestartRequested;
using shell::testing::TestApp;

std::atomic<Instant::rep> fake_now{0};
Instant fake_clock() { return Instant(Instant::duration(fake_now.load())); }
void advance(std::chrono::milliseconds by) { fake_now += std::chrono::duration_cast<Instant::duration>(by).count(); }

shell::AppContext launcher_context() {
  shell::AppContext context;
  context.config.identifier = "test.restart.handover";
  context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"vardlen"}}}}}}};
  return context;
}

// One run of the program as far as the back end sees it: its arguments, the
// URL-scheme handler (and optionally the single-instance guard), the shared
// state, the setup step, and the restart's hand-over as start-up registers it.
struct ProgramRun {
  ProgramRun(const fs::path& data_dir, std::vector<std::string> args, bool with_guard = false) : app(data_dir) {
    app.mutable_args() = std::move(args);
    app.mutable_state().manage<Busy>();
    app.mutable_state().manage<PlayRequest>();
    window = app.add_window("main");
    channel = app.add_channel(1);
    handler = std::make_shared<url_scheme::Handler>();
    if (with_guard) {
      guard = std::make_shared<single_instance::Guard>([](shell::AppHandle&, std::vector<std::string>, std::string) {});
      app.mutable_plugins() = {guard, handler};
    } else {
      app.mutable_plugins() = {handler};
    }
    app.set_restart_arguments(hand_over_play_request);
  }
  ~ProgramRun() {
    if (guard) guard->before_restart();  // the socket goes with the run
  }

  void build_and_set_up(void (*between)(ProgramRun&) = nullptr) {
    auto context = launcher_context();
    if (guard) ASSERT_TRUE(guard->on_build(app, context));
    if (between) between(*this);
    ASSERT_TRUE(handler->on_build(app, context));
    ASSERT_TRUE(setup_app(app));
  }

  // The command line the program would start again with.
  std::vector<std::string> restart() {
    try {
      app.restart();
    } catch (const RestartRequested& r) {
      return r.command_line;
    }
    ADD_FAILURE() << "restart did not happen";
    return {};
  }

  std::optional<PlayError> play_offline() { return play(app, *window, *app.state().get<Busy>(), true, channel, {}); }
  bool request_pending() {
    auto* request = app.state().get<PlayRequest>();
    std::lock_guard lock(request->mutex);
    return request->pending.has_value();
  }

  TestApp app;
  std::shared_ptr<shell::testing::TestWindow> window;
  std::shared_ptr<shell::testing::TestChannel> channel;
  std::shared_ptr<url_scheme::Handler> handler;
  std::shared_ptr<single_instance::Guard> guard;
};

struct RestartHandover : ::testing::Test {
  RestartHandover() {
    set_monotonic_clock(&fake_clock);
    make_game(GamePaths::under(dir / "data").game, record);
  }
  ~RestartHandover() override { set_monotonic_clock(nullptr); }

  // The token the test game was started with ("<unset>" without one), or
  // nullopt when it did not run.
  std::optional<std::string> token_played() {
    std::istringstream in(read_all(record));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("token=")) return line.substr(6);
    return std::nullopt;
  }

  TempDir dir;
  fs::path record = dir / "game-record.txt";
};

TEST_F(RestartHandover, APendingLinkIsHandedOverAndPlayedAfterTheRestart) {
  std::vector<std::string> line;
  {
    ProgramRun first(dir / "data", {"quillbay-launcher", "--flag", "vardlen://play?token=first-Link_1", "last"});
    first.build_and_set_up();
    ASSERT_TRUE(first.request_pending());
    advance(100s);  // the update takes its time; the request is still fresh
    line = first.restart();
    EXPECT_FALSE(first.request_pending()) << "a handed-over request must not be playable here too";
  }
  EXPECT_EQ(line,
            (std::vector<std::string>{"quillbay-launcher", "--flag", "last", "vardlen://play?token=first-Link_1"}));

  advance(2s);
  ProgramRun restarted(dir / "data", line);
  restarted.build_and_set_up();
  advance(110s);  // 212 s after the link first came, 110 s after the restart
  EXPECT_FALSE(restarted.play_offline().has_value());
  EXPECT_EQ(token_played(), "first-Link_1");
}

struct NotHandedOverCase {
  const char* what;
  std::chrono::milliseconds age_at_restart;
  bool play_before_restart;
  std::optional<std::string> handed_over;
};

TEST_F(RestartHandover, OnlyAFreshRequestThatNobodyTookGoesOver) {
  const std::vector<NotHandedOverCase> cases = {
      {"fresh", 0ms, false, "vardlen://play?token=abc"},
      {"119.9 s old", 119'900ms, false, "vardlen://play?token=abc"},
      {"120 s old: expired", 120s, false, std::nullopt},
      {"taken by a Play", 0ms, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(record);
    ProgramRun program(dir / "data", {"quillbay-launcher", "vardlen://play?token=abc"});
    program.build_and_set_up();
    if (c.play_before_restart) {
      ASSERT_FALSE(program.play_offline().has_value());
      ASSERT_EQ(token_played(), "abc");
    }
    advance(c.age_at_restart);
    std::vector<std::string> expected{"quillbay-launcher"};
    if (c.handed_over) expected.push_back(*c.handed_over);
    EXPECT_EQ(program.restart(), expected);
  }
}

// The page holds its Play while the update runs, so a link from a second start
// waits in the state. The guard acknowledges a second start before it delivers
// it; the restart must not overtake a delivery already promised.
TEST_F(RestartHandover, ALinkFromASecondStartDuringTheUpdateGoesOver) {
  std::string old_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");  // the socket then lives in the data directory
  std::vector<std::string> line;
  {
    ProgramRun first(dir / "data", {"quillbay-launcher"}, true);
    // A slow step before the URL-scheme handler's own, on the delivery's thread.
    first.build_and_set_up(
        [](ProgramRun& r) { r.guard->add_observer([](auto&, auto, auto) { std::this_thread::sleep_for(300ms); }); });
    auto sent = single_instance::forward(dir / "data" / std::string(single_instance::kSocketName),
                                         {{"quillbay-launcher", "vardlen://play?token=second"}, "/"}, 2s);
    ASSERT_TRUE(sent && *sent);
    line = first.restart();
  }
  if (!old_runtime.empty()) ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
  EXPECT_EQ(line, (std::vector<std::string>{"quillbay-launcher", "vardlen://play?token=second"}));
}

}  // namespace
}  // namespace launcher
