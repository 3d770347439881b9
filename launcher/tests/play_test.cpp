/*
 * Tests the play entry point end to end. Each test gives a TestApp a temporary data directory,
 * places a recording game under the game paths, may leave a pending token in PlayRequest, and
 * calls play. It then checks the returned error, the progress channel's messages, the window
 * operations, whether the token is still pending, and the Busy flag. The recording game writes
 * token, pwd and argc lines to a record file, which game_record parses. Offline calls pass no
 * hosts, while the PlayOnline fixtures serve the version file and the archive from an nginx over
 * HTTPS.
 */
#include "game/play.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "game/finish_install.hpp"
#include "game/game_paths.hpp"
#include "game/play_state.hpp"
#include "game_test_support.hpp"
#include "main/command_table.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/nginx_server.hpp"

namespace launcher {
namespace {

using namespace launcher::testing;
using namespace std::chrono_literals;
using shell::Json;
using shell::testing::TestApp;
using shell::testing::TestChannel;
using shell::testing::TestWindow;

// Path of the game's executable inside the game folder; tests change its mode or overwrite it to
// make a start fail or to change what the game does.
const std::string kExe = "client.app/Contents/MacOS/Quillbay in Velmo";
// The one status message expected just before the game starts; a whole percent is written with
// ".0", as progress_json writes it.
const std::string kStarting = R"({"event":"status","text":"Starting...","percent":100.0})";

// The monotonic clock, stood still at a chosen instant.
std::atomic<Instant::rep> fake_now{0};
// Reads fake_now as a tick count since the clock's epoch, so a test moves time by storing into
// fake_now; the atomic lets other threads read it while the test writes.
Instant fake_clock() { return Instant(Instant::duration(fake_now.load())); }

// What the test game wrote: token=..., pwd=..., argc=...
std::map<std::string, std::string> game_record(const fs::path& record) {
  // Lines without '=' are skipped, a repeated key keeps its last value, and the value is
  // everything after the first '=', so "pwd=/a=b" gives pwd "/a=b".
  std::map<std::string, std::string> out;
  std::istringstream in(read_all(record));
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

struct Play : ::testing::Test {
  // The helpers below dereference get<> for Busy and PlayRequest without a check, so both must be
  // managed here before any test runs.
  Play() : app(dir / "data") {
    app.mutable_state().manage<Busy>();
    app.mutable_state().manage<PlayRequest>();
    window = app.add_window("main");
    channel = app.add_channel(1);
    // Built under the same data directory the app was given, so files placed through paths are
    // where play looks for them.
    paths = GamePaths::under(dir / "data");
  }
  // Puts back the real monotonic clock so that a fake clock set by one test does not carry over
  // into the next.
  ~Play() override { set_monotonic_clock(nullptr); }

  // Offline calls never use the hosts.
  std::optional<PlayError> play_offline() { return play(app, *window, busy(), true, channel, {}); }
  Busy& busy() { return *app.state().get<Busy>(); }
  PlayRequest& request() { return *app.state().get<PlayRequest>(); }
  // Acts as a link arriving: stores the token and its receipt time under the request mutex,
  // replacing any token already pending.
  void leave_token(std::string token, Instant at) {
    std::lock_guard lock(request().mutex);
    request().pending = PendingPlay{std::move(token), at};
  }
  bool request_pending() {
    std::lock_guard lock(request().mutex);
    return request().pending.has_value();
  }

  // Declared first so it is built before app, paths and record, which all use it, and destroyed
  // after them.
  TempDir dir;
  TestApp app;
  std::shared_ptr<TestWindow> window;
  std::shared_ptr<TestChannel> channel;
  GamePaths paths;
  fs::path record = dir / "game-record.txt";
};

TEST_F(Play, OfflineInstalledStartsTheGameWithTheToken) {
  make_game(paths.game, record);
  write_file(paths.game_json, "not a record");  // offline never reads it
  leave_token("tok-EN_1", monotonic_now());

  // play answers nullopt on success.
  EXPECT_FALSE(play_offline().has_value());
  auto seen = game_record(record);
  EXPECT_EQ(seen["token"], "tok-EN_1");
  // Both sides are compared in canonical form so that symlinks in the temporary directory's path
  // cannot cause a mismatch.
  EXPECT_EQ(fs::path(seen["pwd"]), fs::canonical(paths.game / "client.app/Contents/MacOS"));
  EXPECT_EQ(seen["argc"], "0");
  EXPECT_EQ(channel->messages(), std::vector<std::string>{kStarting});
  // The window is hidden while the game runs, then shown and focused once play returns.
  EXPECT_EQ(window->operations(), (std::vector<std::string>{"hide", "show", "set_focus"}));
  EXPECT_FALSE(request_pending());
  EXPECT_FALSE(busy().running.load());
}

TEST_F(Play, WithoutAFreshTokenTheVariableIsLeftAsTheLauncherHasIt) {
  make_game(paths.game, record);
  // The last argument, 1, overwrites any value already set, so the first play below sees exactly
  // "from-the-launcher".
  ASSERT_EQ(::setenv("QUILLBAY_PLAYTOKEN", "from-the-launcher", 1), 0);
  EXPECT_FALSE(play_offline().has_value());
  EXPECT_EQ(game_record(record)["token"], "from-the-launcher");
  // A fresh token replaces it.
  leave_token("fresh", monotonic_now());
  EXPECT_FALSE(play_offline().has_value());
  EXPECT_EQ(game_record(record)["token"], "fresh");
  ::unsetenv("QUILLBAY_PLAYTOKEN");
  EXPECT_FALSE(play_offline().has_value());
  // With no fresh token and the variable unset, the game gets nothing, and the record shows
  // "<unset>".
  EXPECT_EQ(game_record(record)["token"], "<unset>");
}

// The cutoff sits just under 120 s: 119.9 s is fresh, while exactly 120 s and 600 s are stale and
// the game starts without the token. A clock reading 5 s before the receipt still counts as fresh.
// Every case uses up the request, fresh or not.
TEST_F(Play, TokenFreshnessAtTheEdge) {
  make_game(paths.game, record);
  set_monotonic_clock(&fake_clock);
  struct Case {
    std::chrono::milliseconds age;
    const char* seen;
  } cases[] = {{119900ms, "edge"}, {120000ms, "<unset>"}, {0ms, "edge"}, {-5000ms, "edge"}, {600000ms, "<unset>"}};
  for (const auto& c : cases) {
    // Receipt at 1000 s keeps the -5000 ms case at a positive clock reading of 995 s.
    Instant received = Instant(Instant::duration(0)) + 1000s;
    fake_now = (received + c.age).time_since_epoch().count();
    leave_token("edge", received);
    EXPECT_FALSE(play_offline().has_value());
    EXPECT_EQ(game_record(record)["token"], c.seen) << c.age.count();
    EXPECT_FALSE(request_pending()) << c.age.count();
  }
}

// A missing game fails before anything is sent or hidden; the token stays pending for a later
// play, and no downloads folder is made.
TEST_F(Play, OfflineWithoutTheGameIsNotInstalled) {
  leave_token("kept", monotonic_now());
  auto error = play_offline();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->to_json(), R"({"kind":"notInstalled"})");
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_TRUE(window->operations().empty());
  EXPECT_TRUE(request_pending());
  EXPECT_FALSE(busy().running.load());
  EXPECT_FALSE(fs::exists(paths.downloads));
}

TEST_F(Play, NoDataDirectoryIsAnInstallError) {
  TestApp bare;  // names no data directory
  bare.mutable_state().manage<PlayRequest>();
  Busy busy;
  // The fixture's window is reused; it matters only that play fails before touching it.
  auto error = play(bare, *window, busy, true, channel, {});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->to_json(), R"({"kind":"install","message":"no data directory in this test"})");
  EXPECT_FALSE(busy.running.load());
}

// Once the start has been attempted, the token is gone even though the game never ran; the status
// message was already sent, but the window was never hidden.
TEST_F(Play, StartFailureUsesUpTheToken) {
  make_game(paths.game, record);
  fs::permissions(paths.game / kExe, fs::perms(0644));  // not executable, even for root
  leave_token("lost", monotonic_now());
  auto error = play_offline();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->to_json(), R"({"kind":"launch","message":"Permission denied"})");
  EXPECT_FALSE(request_pending());
  EXPECT_TRUE(window->operations().empty());
  EXPECT_EQ(channel->messages(), std::vector<std::string>{kStarting});
  EXPECT_FALSE(busy().running.load());
  // The next play runs without it.
  fs::permissions(paths.game / kExe, fs::perms(0755));
  EXPECT_FALSE(play_offline().has_value());
  EXPECT_EQ(game_record(record)["token"], "<unset>");
}

// A nonzero exit and a kill by signal both still count as a successful play, and the window comes
// back each time.
TEST_F(Play, GameThatFailsOrIsKilledStillAnswersNull) {
  for (const char* body : {"exit 3", "kill -9 $$"}) {
    // "$$" is the script's own process id, so the second body kills the game itself.
    write_file(paths.game / kExe, std::string("#!/bin/sh\n") + body + "\n");
    fs::permissions(paths.game / kExe, fs::perms(0755));
    // Clears the recorded window operations so each round checks only its own.
    window->clear();
    EXPECT_FALSE(play_offline().has_value()) << body;
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"hide", "show", "set_focus"})) << body;
  }
}

// With only game_old present, play first moves it back to game and then runs it.
TEST_F(Play, InterruptedSwapIsRecoveredFirst) {
  make_game(paths.game_old, record);
  EXPECT_FALSE(play_offline().has_value());
  EXPECT_TRUE(fs::exists(paths.game / kExe));
  EXPECT_FALSE(fs::exists(paths.game_old));
  EXPECT_EQ(game_record(record)["argc"], "0");
}

TEST_F(Play, GameOldIsLeftAloneWhileGameExists) {
  make_game(paths.game, record);
  write_file(paths.game_old / "marker", "old");
  EXPECT_FALSE(play_offline().has_value());
  EXPECT_EQ(read_all(paths.game_old / "marker"), "old");
}

// Online: the version file and the archive from a real nginx over HTTPS.
struct PlayOnline : Play {
  // Notes, with each message, whether the game had started by then.
  struct WatchingChannel : shell::Channel {
    // Notes with each message whether the record file existed yet, that is, whether the game had
    // already started.
    explicit WatchingChannel(fs::path record) : record(std::move(record)) {}
    shell::Result<void> send(std::string json) override {
      // The mutex keeps send and messages from racing when they run on different threads.
      std::lock_guard lock(mutex);
      seen.push_back({std::move(json), fs::exists(record)});
      return qb::success();
    }
    std::vector<std::pair<std::string, bool>> messages() {
      std::lock_guard lock(mutex);
      return seen;
    }
    fs::path record;
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> seen;
  };

  explicit PlayOnline(const std::string& nginx_extra = "") : nginx(nginx_extra) {}
  // Online call: offline is false, and both hosts point at the nginx, trusted through the test
  // CA's certificate.
  std::optional<PlayError> play_online() {
    return play(app, *window, busy(), false, watcher,
                {nginx.host(), nginx.host(), testsupport::TestCa::get().ca_cert.string()});
  }
  // Reduces each message to its "event" field, for example "download", "extract" or "status".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& [json, started] : watcher->messages()) out.push_back(Json::parse(json)["event"]);
    return out;
  }

  testsupport::NginxServer nginx;
  std::shared_ptr<WatchingChannel> watcher = std::make_shared<WatchingChannel>(record);
};

// The 404 on the version file makes play answer offline, with the status in the message. It starts
// nothing, sends nothing, and keeps the token.
TEST_F(PlayOnline, AFailedVersionFetchIsOfflineAndStartsNothing) {
  make_game(paths.game, record);
  write_file(paths.game_json, R"({"version":"2.0"})");
  leave_token("kept", monotonic_now());
  // No version file on the host: 404.
  auto error = play_online();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, PlayErrorKind::offline);
  EXPECT_NE(error->message.find("404"), std::string::npos) << error->message;
  EXPECT_FALSE(fs::exists(record)) << "the installed copy must not start";
  EXPECT_TRUE(watcher->messages().empty());
  EXPECT_TRUE(window->operations().empty());
  EXPECT_TRUE(request_pending());
  EXPECT_FALSE(busy().running.load());
}

TEST_F(PlayOnline, ACurrentRecordOnlyStarts) {
  make_game(paths.game, record);
  write_file(paths.game_json, R"({"version":"2.0"})");
  // The trailing newline still matches the installed "2.0", so nothing is downloaded.
  nginx.put("/Quillbay-Velmo/releases/main/VERSION", "2.0\n");
  EXPECT_FALSE(play_online().has_value());
  ASSERT_EQ(watcher->messages().size(), 1u);
  EXPECT_EQ(watcher->messages()[0].first, kStarting);
  EXPECT_EQ(game_record(record)["argc"], "0");
  EXPECT_FALSE(fs::exists(paths.downloads)) << "no install was begun";
}

struct PlayFirstInstall : PlayOnline {
  // At 512 KiB/s, the roughly 400 KiB archive takes most of a second, long enough for several
  // download messages.
  PlayFirstInstall() : PlayOnline("limit_rate 512k;") {}  // slow enough for download messages
};

TEST_F(PlayFirstInstall, DownloadThenUnpackingThenStartingAndOnlyThenTheGame) {
  // The release: the recording game and enough random bytes to take a while.
  TempDir work;
  make_game(work / "release", record);
  // Random bytes barely compress, so the zip stays about 400 KiB.
  write_file(work / "release" / "client.app" / "padding.bin", qb::testing::random_bytes(400 * 1024, 5));
  ASSERT_TRUE(run("cd '" + (work / "release").string() + "' && zip -q -r ../release.zip client.app"));
  nginx.put("/Quillbay-Velmo/releases/main/VERSION", "3.0");
  nginx.put("/Quillbay-Velmo/releases/releases/download/3.0/darwin.zip", read_all(work / "release.zip"));
  leave_token("first", monotonic_now());

  EXPECT_FALSE(play_online().has_value());
  auto events = this->events();
  ASSERT_GE(events.size(), 3u);
  // Given, for example, [download, download, extract, status], download_end is index 2 and
  // extract_end is index 3, the last element. This shows at least one download, then at least one
  // extract, then exactly one status.
  auto download_end = std::find_if(events.begin(), events.end(), [](auto& e) { return e != "download"; });
  auto extract_end = std::find_if(download_end, events.end(), [](auto& e) { return e != "extract"; });
  EXPECT_NE(download_end, events.begin()) << "no download message";
  EXPECT_NE(extract_end, download_end) << "no extract message";
  EXPECT_EQ(extract_end, events.end() - 1) << "download, extract, then one status";
  EXPECT_EQ(watcher->messages().back().first, kStarting);
  // Every message was sent before the game wrote its record, so the game started only after
  // "Starting...".
  for (const auto& [json, started] : watcher->messages()) EXPECT_FALSE(started) << "game already running at " << json;
  EXPECT_EQ(game_record(record)["token"], "first");
  // After the install, the record holds the version that was served.
  EXPECT_EQ(read_all(paths.game_json), R"({"version":"3.0"})");
}

// The game waits until the test lets it end.
void make_waiting_game(const fs::path& folder, const fs::path& started, const fs::path& release) {
  auto exe = folder / kExe;
  // Creates the started file, then checks every 10 ms for the release file, so the game runs until
  // the test writes it.
  write_file(exe, "#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
                      "' ]; do sleep 0.01; done\n");
  fs::permissions(exe, fs::perms(0755));
}

bool wait_for_file(const fs::path& p) {
  // Gives up after 1000 rounds of 10 ms, about 10 s.
  for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(p);
}

TEST_F(Play, SecondCallWhileTheGameRunsIsBusy) {
  auto started = dir / "started", release = dir / "release";
  make_waiting_game(paths.game, started, release);
  // The first play blocks until the game ends, so it runs on its own thread.
  auto first = std::async(std::launch::async, [&] { return play_offline(); });
  ASSERT_TRUE(wait_for_file(started));

  leave_token("for-later", monotonic_now());
  auto other_channel = std::make_shared<TestChannel>();
  // Not offline and with no hosts, yet it answers busy before using either. It does not take the
  // pending token or touch the window.
  auto second = play(app, *window, busy(), false, other_channel, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->to_json(), R"({"kind":"busy"})");
  EXPECT_TRUE(other_channel->messages().empty());
  EXPECT_TRUE(request_pending());
  EXPECT_TRUE(busy().running.load());
  EXPECT_EQ(window->operations(), std::vector<std::string>{"hide"});

  // Writing the release file lets the waiting game end, so the first play can return.
  write_file(release, "");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(first.get().has_value());
  EXPECT_FALSE(busy().running.load());
  EXPECT_EQ(window->operations(), (std::vector<std::string>{"hide", "show", "set_focus"}));
}

TEST_F(Play, TwoPlaysThroughTheCommandTableWhileLinksArrive) {
  auto started = dir / "started", release = dir / "release";
  make_waiting_game(paths.game, started, release);
  std::atomic<bool> stop{false};
  // Keeps replacing the pending token while both plays run, so the plays race with arriving links.
  std::thread links([&] {
    for (int i = 0; !stop.load(); ++i) {
      leave_token("link-" + std::to_string(i), monotonic_now());
      std::this_thread::yield();
    }
  });
  // Both calls are offline and report progress on channel 1.
  Json args = {{"offline", true}, {"onProgress", TestApp::channel_ref(1)}};
  auto [call1, answer1] = app.make_invoke("play", args, window);
  auto [call2, answer2] = app.make_invoke("play", args, window);
  ASSERT_TRUE(command_dispatcher(call1));
  ASSERT_TRUE(command_dispatcher(call2));

  // One of them answers busy at once; the other runs the game.
  ASSERT_TRUE(wait_for_file(started));
  // Polls both answers for up to about 10 s. The first to be ready is the busy one, since the
  // runner cannot answer until the game ends.
  auto busy_answer = [&]() -> std::future<shell::testing::Answer>* {
    for (int i = 0; i < 1000; ++i) {
      if (answer1.wait_for(0s) == std::future_status::ready) return &answer1;
      if (answer2.wait_for(0s) == std::future_status::ready) return &answer2;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }();
  ASSERT_NE(busy_answer, nullptr);
  auto first_answer = busy_answer->get();
  EXPECT_FALSE(first_answer.ok);
  EXPECT_EQ(first_answer.json, R"({"kind":"busy"})");

  write_file(release, "");
  auto& running = busy_answer == &answer1 ? answer2 : answer1;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto second_answer = running.get();
  EXPECT_TRUE(second_answer.ok);
  EXPECT_EQ(second_answer.json, "null");
  // The link thread is stopped only after both answers are in, so links keep arriving for the
  // whole run.
  stop = true;
  links.join();
  EXPECT_FALSE(busy().running.load());
}

// Killed between the swap's two renames: the next play finds a runnable game.
TEST_F(Play, SwapKilledBetweenTheRenamesIsRecovered) {
  // The fast style forks the running process, so the child keeps this fixture's folders instead of
  // running the test body again in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works on this test's folder
  make_game(paths.game, record);
  write_file(paths.game / "tag", "old");
  make_game(paths.game_new, record);
  write_file(paths.game_new / "tag", "new");
  // The hook kills the child between the renames; std::_Exit(0) is reached only if the hook never
  // runs, and then KilledBySignal fails.
  EXPECT_EXIT(
      {
        set_swap_midpoint_hook([] { ::raise(SIGKILL); });
        (void)finish_game_install(paths, "2.0");
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The first rename, game to game_old, has happened, but the second, game_new to game, has not.
  ASSERT_FALSE(fs::exists(paths.game));
  EXPECT_EQ(read_all(paths.game_old / "tag"), "old");
  EXPECT_EQ(read_all(paths.game_new / "tag"), "new");

  // Recovery restores game_old rather than taking game_new, as the "old" tag shows.
  EXPECT_FALSE(play_offline().has_value());
  EXPECT_EQ(read_all(paths.game / "tag"), "old");
  EXPECT_EQ(game_record(record)["argc"], "0");
}

}  // namespace
}  // namespace launcher
