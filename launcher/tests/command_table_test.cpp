/*
 * Drives command_dispatcher through a test shell. Each helper call makes an invoke from the main
 * window, passes it in, rejects an untaken call as the shell would, and waits for the answer. The
 * cases cover exact name matching, rejection of unfit play arguments before Busy is set, a call
 * with no window, missing managed state, and the play-request freshness rule under a clock moved
 * by hand.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "game/play_state.hpp"
#include "main/command_table.hpp"
#include "shell/testing/test_shell.hpp"

namespace launcher {
namespace {

using shell::Json;
using shell::testing::Answer;
using shell::testing::TestApp;
using namespace std::chrono_literals;

// Task-run commands answer from another thread, so each call waits up to this long for the answer.
constexpr auto kWait = 10s;

struct CommandTable : ::testing::Test {
  CommandTable() {
    // Manages the same state types as app_main and adds channel 1, which every channel_ref(1)
    // argument points to.
    app.mutable_state().manage<Busy>();
    app.mutable_state().manage<PlayRequest>();
    window = app.add_window("main");
    app.add_channel(1);
  }
  Answer call(const std::string& name, Json args, bool* handled = nullptr) {
    auto [invoke, answer] = app.make_invoke(name, std::move(args), window);
    bool taken = command_dispatcher(invoke);
    if (handled) *handled = taken;
    // Stands in for the shell's not-found rejection so that every call gets an answer.
    if (!taken) invoke.reject_text("not found");
    EXPECT_EQ(answer.wait_for(kWait), std::future_status::ready);
    return answer.get();
  }
  TestApp app;
  std::shared_ptr<shell::testing::TestWindow> window;
};

TEST_F(CommandTable, OnlyExactNamesAreCommands) {
  struct Case {
    const char* name;
    bool handled;
  } cases[] = {
      {"play", true},          {"is_online", true},        {"update_launcher", true},
      {"has_play_request", true}, {"Play", false},         {"PLAY", false},
      {"pla", false},          {"plays", false},           {"is_onlin", false},
      {"is_online_", false},   {"update_launcherr", false}, {"has_play_reques", false},
      {"Has_play_request", false}, {"", false},            {"plugin:event|listen", false},
  };
  for (const auto& c : cases) {
    bool handled = false;
    // Valid play arguments are sent for every name, so a taken name gets a normal answer.
    Json args = {{"offline", true}, {"onProgress", TestApp::channel_ref(1)}};
    call(c.name, args, &handled);
    EXPECT_EQ(handled, c.handled) << c.name;
  }
}

TEST_F(CommandTable, PlayArgumentsThatDoNotFitAreRejectedBeforePlayRuns) {
  struct Case {
    const char* what;
    Json args;
  } cases[] = {
      {"no offline", {{"onProgress", TestApp::channel_ref(1)}}},
      {"offline as a string", {{"offline", "true"}, {"onProgress", TestApp::channel_ref(1)}}},
      {"offline as a number", {{"offline", 1}, {"onProgress", TestApp::channel_ref(1)}}},
      {"offline null", {{"offline", nullptr}, {"onProgress", TestApp::channel_ref(1)}}},
      {"no onProgress", {{"offline", false}}},
      {"onProgress a number", {{"offline", false}, {"onProgress", 1}}},
      {"onProgress an unknown channel", {{"offline", false}, {"onProgress", TestApp::channel_ref(99)}}},
      {"arguments not an object", Json::array()},
  };
  for (const auto& c : cases) {
    Answer answer = call("play", c.args);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_TRUE(Json::parse(answer.json).is_string()) << c.what << ": " << answer.json;
    // Busy stays unset because each rejection happens before play runs.
    EXPECT_FALSE(app.state().get<Busy>()->running.load()) << c.what;
  }
}

TEST_F(CommandTable, PlayFromAWindowThatIsNotAWebViewWindowIsRejected) {
  // A null window makes call.window() fail, so play is rejected with a string.
  auto [invoke, answer] = app.make_invoke("play", {{"offline", true}, {"onProgress", TestApp::channel_ref(1)}}, nullptr);
  ASSERT_TRUE(command_dispatcher(invoke));
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  Answer a = answer.get();
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(Json::parse(a.json).is_string());
}

TEST_F(CommandTable, MissingSharedStateIsRejectedNamingTheParameterAndTheCommand) {
  // This app manages no state, so each state lookup fails, and its error text must name both the
  // state's parameter and the command.
  TestApp bare;
  auto w = bare.add_window("main");
  bare.add_channel(1);
  {
    auto [invoke, answer] = bare.make_invoke("has_play_request", Json::object(), w);
    ASSERT_TRUE(command_dispatcher(invoke));
    Answer a = answer.get();
    EXPECT_FALSE(a.ok);
    std::string text = Json::parse(a.json).get<std::string>();
    EXPECT_NE(text.find("playRequest"), std::string::npos) << text;
    EXPECT_NE(text.find("has_play_request"), std::string::npos) << text;
  }
  {
    auto [invoke, answer] =
        bare.make_invoke("play", {{"offline", true}, {"onProgress", TestApp::channel_ref(1)}}, w);
    ASSERT_TRUE(command_dispatcher(invoke));
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    std::string text = Json::parse(answer.get().json).get<std::string>();
    EXPECT_NE(text.find("busy"), std::string::npos) << text;
    EXPECT_NE(text.find("play"), std::string::npos) << text;
  }
}

// A clock that tests move by hand.
Instant fake_now;
Instant fake_clock() { return fake_now; }

struct PlayRequestFreshness : CommandTable {
  // Installs the hand-moved clock and clears it on teardown.
  PlayRequestFreshness() { set_monotonic_clock(fake_clock); }
  ~PlayRequestFreshness() override { set_monotonic_clock(nullptr); }
  void store(std::chrono::nanoseconds age) {
    // Now is fixed at 1000 s, so a negative age stores an instant after now.
    fake_now = Instant(1000s);
    auto* state = app.state().get<PlayRequest>();
    std::lock_guard lock(state->mutex);
    state->pending = PendingPlay{"abc", fake_now - age};
  }
};

TEST_F(PlayRequestFreshness, HasPlayRequestAppliesTheFreshnessRuleAndLeavesTheRequest) {
  struct Case {
    std::chrono::nanoseconds age;
    const char* answer;
  } cases[] = {
      {0s, "true"},      {119900ms, "true"}, {std::chrono::nanoseconds(119999999999), "true"},
      {120s, "false"},   {120100ms, "false"}, {-5s, "true"},  // a clock that went back counts as age 0
  };
  for (const auto& c : cases) {
    store(c.age);
    for (int i = 0; i < 2; ++i) {  // asking twice gives the same answer
      Answer a = call("has_play_request", {{"ignored", 1}});
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.json, c.answer) << c.age.count();
    }
    // Asking does not consume the stored request.
    EXPECT_TRUE(app.state().get<PlayRequest>()->pending.has_value());
  }
}

// With nothing pending, the answer is false without the clock being consulted.
TEST_F(PlayRequestFreshness, NoRequestStoredAnswersFalse) { EXPECT_EQ(call("has_play_request", Json()).json, "false"); }

}  // namespace
}  // namespace launcher
