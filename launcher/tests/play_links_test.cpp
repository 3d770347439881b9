// Play links: which link wins, what is stored, and what the window and the
// page are told, against the recording shell.
#include "game/play_links.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/play_state.hpp"
#include "shell/testing/test_shell.hpp"
#include "url_scheme/url_scheme.hpp"

namespace {

using launcher::Instant;
using launcher::PlayRequest;
using shell::testing::TestApp;
using shell::testing::TestWindow;

// Starts at 1000 s. Tests advance it by adding nanoseconds; for example, += 5'000'000'000 is 5 s.
std::atomic<std::int64_t> fake_now_ns{1'000'000'000'000};
Instant fake_clock() { return Instant(std::chrono::nanoseconds(fake_now_ns.load())); }

class PlayLinks : public ::testing::Test {
 protected:
  // Hooks in the fake clock before any link is handled, so received_at values are predictable.
  // Then registers PlayRequest state and a window labelled main.
  void SetUp() override {
    launcher::set_monotonic_clock(&fake_clock);
    app_.mutable_state().manage<PlayRequest>();
    window_ = app_.add_window("main");
  }
  // Undoes SetUp's clock hook by passing nullptr.
  void TearDown() override { launcher::set_monotonic_clock(nullptr); }

  PlayRequest& request() { return *app_.state().get<PlayRequest>(); }
  // Reads the pending token under the request's mutex; nullopt means nothing is stored.
  std::optional<std::string> stored() {
    std::lock_guard lock(request().mutex);
    if (!request().pending) return std::nullopt;
    return request().pending->token;
  }
  // A link that fails to parse is reported and left out, so a bad table entry shortens the batch.
  static std::vector<url::Url> parse_all(const std::vector<std::string>& links) {
    std::vector<url::Url> urls;
    for (const auto& l : links) {
      auto u = url::parse(l);
      EXPECT_TRUE(u) << l;
      if (u) urls.push_back(*u);
    }
    return urls;
  }
  // Counts the play-requested events emitted so far; each one must carry the JSON payload null.
  int play_requested_events() const {
    int n = 0;
    for (const auto& [name, payload] : app_.events())
      if (name == "play-requested") {
        EXPECT_EQ(payload, "null");
        ++n;
      }
    return n;
  }

  TestApp app_;
  std::shared_ptr<TestWindow> window_;
};

// 256 'a's, the longest token the table expects to be accepted.
const std::string k256(256, 'a');

struct BatchCase {
  const char* what;
  std::vector<std::string> batch;
  std::optional<std::string> token;  // nullopt: dropped
};

TEST_F(PlayLinks, BatchTable) {
  // Each row is one batch, and token is what should be stored afterwards. The rows require the
  // lower-case host play and the scheme vardlen, and only the first token pair counts. Names and
  // values are percent-decoded, + decodes to a space that is then rejected, a dot or non-ASCII
  // character is rejected, and the length must be 1 to 256. In a batch, the last valid link wins.
  const std::vector<BatchCase> cases = {
      {"plain token", {"vardlen://play?token=abc"}, "abc"},
      {"another pair first, %2D hyphen", {"vardlen://play?x=1&token=a%2Db_C9"}, "a-b_C9"},
      {"percent-encoded name", {"vardlen://play?t%6Fken=zz"}, "zz"},
      {"plus decodes to a space", {"vardlen://play?token=a+b"}, std::nullopt},
      {"first token pair empty", {"vardlen://play?token=&token=good"}, std::nullopt},
      {"token without =", {"vardlen://play?token&token=good"}, std::nullopt},
      {"256 characters", {"vardlen://play?token=" + k256}, k256},
      {"257 characters", {"vardlen://play?token=" + k256 + "a"}, std::nullopt},
      {"path /", {"vardlen://play/?token=abc"}, "abc"},
      {"fragment", {"vardlen://play?token=abc#frag"}, "abc"},
      {"port and user info ignored", {"vardlen://u:p@play:99/x?token=abc"}, "abc"},
      {"host in capitals", {"vardlen://PLAY?token=abc"}, std::nullopt},
      {"other host", {"vardlen://plays?token=abc"}, std::nullopt},
      {"other scheme", {"https://play?token=abc"}, std::nullopt},
      {"no host", {"vardlen:play?token=abc"}, std::nullopt},
      {"no query", {"vardlen://play"}, std::nullopt},
      {"empty query", {"vardlen://play?"}, std::nullopt},
      {"no token pair", {"vardlen://play?tok=abc"}, std::nullopt},
      {"disallowed character", {"vardlen://play?token=a.b"}, std::nullopt},
      {"non-ASCII", {"vardlen://play?token=%C3%A9"}, std::nullopt},
      {"invalid UTF-8 becomes U+FFFD", {"vardlen://play?token=%FF"}, std::nullopt},
      {"later token pairs ignored", {"vardlen://play?token=one&token=two"}, "one"},
      {"two valid: the second wins", {"vardlen://play?token=first", "vardlen://play?token=second"}, "second"},
      {"valid then invalid: the first", {"vardlen://play?token=first", "vardlen://PLAY?token=x"}, "first"},
      {"empty batch", {}, std::nullopt},
  };
  // State is reset before each row, so one row's stored token cannot satisfy the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(request().mutex);
      request().pending.reset();
    }
    // Clears the recorded window operations. Events are not cleared, so counts are compared with
    // the number before the call.
    window_->clear();
    const int events_before = play_requested_events();
    launcher::handle_play_links(app_, parse_all(c.batch));
    EXPECT_EQ(stored(), c.token);
    if (c.token) {
      // A stored link brings the main window forward in this order.
      EXPECT_EQ(window_->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
      EXPECT_EQ(play_requested_events(), events_before + 1);
    } else {
      EXPECT_TRUE(window_->operations().empty());
      EXPECT_EQ(play_requested_events(), events_before);
    }
  }
}

TEST_F(PlayLinks, BatchWithoutValidLinkLeavesStoredRequestAlone) {
  launcher::handle_play_links(app_, parse_all({"vardlen://play?token=kept"}));
  const Instant stored_at = fake_clock();
  fake_now_ns += 5'000'000'000;
  window_->clear();
  // Neither link is valid: one has another host, and the other's token decodes with a space.
  launcher::handle_play_links(app_, parse_all({"vardlen://other?token=x", "vardlen://play?token=a+b"}));
  EXPECT_EQ(stored(), "kept");
  // The unchanged received_at shows the entry was not rewritten.
  EXPECT_EQ(request().pending->received_at, stored_at);
  EXPECT_TRUE(window_->operations().empty());
  // Still only the event from the first call.
  EXPECT_EQ(play_requested_events(), 1);
}

TEST_F(PlayLinks, NewLinkReplacesAndRestartsTheClock) {
  launcher::handle_play_links(app_, parse_all({"vardlen://play?token=old"}));
  // 119 s later, a new link replaces the token.
  fake_now_ns += 119'000'000'000;
  const Instant later = fake_clock();
  launcher::handle_play_links(app_, parse_all({"vardlen://play?token=new"}));
  EXPECT_EQ(stored(), "new");
  EXPECT_EQ(request().pending->received_at, later);
  fake_now_ns += 119'000'000'000;  // 238 s after the first, 119 s after the second
  // A request 119 s old must be fresh, which only holds if age is counted from the replacing link,
  // not the first one.
  EXPECT_TRUE(launcher::is_fresh(*request().pending, fake_clock()));
}

// An app with no main window: the token is still stored and one event is emitted, with no window
// to call.
TEST_F(PlayLinks, NoMainWindowStillStoresAndEmits) {
  TestApp bare;
  bare.mutable_state().manage<PlayRequest>();
  launcher::handle_play_links(bare, parse_all({"vardlen://play?token=abc"}));
  std::lock_guard lock(bare.state().get<PlayRequest>()->mutex);
  ASSERT_TRUE(bare.state().get<PlayRequest>()->pending);
  EXPECT_EQ(bare.events().size(), 1u);
}

// The window requests and the emit happen after the lock is released.
class LockProbeWindow : public shell::Window {
 public:
  explicit LockProbeWindow(PlayRequest& r) : request_(r) {}
  std::string label() const override { return "main"; }
  shell::Result<void> hide() override { return qb::success(); }
  shell::Result<void> show() override { return probe(); }
  shell::Result<void> unminimize() override { return probe(); }
  shell::Result<void> set_focus() override { return probe(); }
  std::vector<bool> free;

 private:
  // try_lock succeeds only when the mutex is free. It is released at once so the result is only
  // recorded, not kept.
  shell::Result<void> probe() {
    bool got = request_.mutex.try_lock();
    if (got) request_.mutex.unlock();
    free.push_back(got);
    // Every window call fails, and the handler must still go on to the next call and to the event.
    return qb::fail("window gone");  // failures are ignored
  }
  PlayRequest& request_;
};

class LockProbeApp : public TestApp {
 public:
  std::shared_ptr<LockProbeWindow> window;
  // Only the label main maps to the probe; any other label gets no window.
  std::shared_ptr<shell::Window> webview_window(std::string_view label) override {
    return label == "main" ? window : nullptr;
  }
};

TEST_F(PlayLinks, LockIsReleasedBeforeTheWindowAndTheEvent) {
  LockProbeApp app;
  app.mutable_state().manage<PlayRequest>();
  auto& req = *app.state().get<PlayRequest>();
  app.window = std::make_shared<LockProbeWindow>(req);
  std::vector<bool> free_at_emit;
  // Checks the mutex at the moment the event arrives.
  app.listen("play-requested", [&](const std::string&) {
    bool got = req.mutex.try_lock();
    if (got) req.mutex.unlock();
    free_at_emit.push_back(got);
  });
  launcher::handle_play_links(app, parse_all({"vardlen://play?token=abc"}));
  // One entry each for unminimize, show and set_focus, and each was made with the mutex free.
  EXPECT_EQ(app.window->free, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(free_at_emit, std::vector<bool>{true});
}

struct NotificationCase {
  const char* what;
  std::string payload;
  std::optional<std::string> token;
};

TEST_F(PlayLinks, NotificationTable) {
  // A payload is one JSON array of link strings, with only whitespace around it. Anything else
  // drops the whole payload: a non-URL or non-string element, nesting, trailing text or invalid
  // UTF-8. JSON escapes are undone before the link is read.
  const std::vector<NotificationCase> cases = {
      {"one link", R"(["vardlen://play?token=abc"])", "abc"},
      {"whitespace around", " \n\t[ \"vardlen://play?token=abc\" ]\r\n ", "abc"},
      {"newest wins", R"(["vardlen://play?token=a","vardlen://play?token=b"])", "b"},
      {"one string not a URL drops all", R"(["vardlen://play?token=a","not a url"])", std::nullopt},
      {"non-string element", R"(["vardlen://play?token=a",1])", std::nullopt},
      {"nested array", R"([["vardlen://play?token=a"]])", std::nullopt},
      {"object", R"({"url":"vardlen://play?token=a"})", std::nullopt},
      {"bare string", R"("vardlen://play?token=a")", std::nullopt},
      {"trailing text", R"(["vardlen://play?token=a"]x)", std::nullopt},
      {"two arrays", R"(["vardlen://play?token=a"][])", std::nullopt},
      {"not JSON", "[vardlen://play?token=a]", std::nullopt},
      {"empty", "", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"null", "null", std::nullopt},
      {"invalid UTF-8 in a string", "[\"vardlen://play?token=a\xff\"]", std::nullopt},
      {"escaped characters", R"(["vardlen:\/\/play?token=\u0061bc"])", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(request().mutex);
      request().pending.reset();
    }
    launcher::deep_link_listener(app_, c.payload);
    EXPECT_EQ(stored(), c.token);
  }
}

// setup_app with the real URL-scheme handler.
class SetupApp : public PlayLinks {
 protected:
  // Prepends the program name as argv[0]; the remaining arguments are what the launcher was
  // started with, which may include links.
  void build_handler(std::vector<std::string> args, nlohmann::json plugins) {
    args.insert(args.begin(), "quillbay-launcher");
    app_.mutable_args() = args;
    handler_ = std::make_shared<url_scheme::Handler>();
    // The handler is the only plugin, so setup_app finds it among the app's plugins.
    app_.mutable_plugins() = {handler_};
    shell::AppContext context;
    context.config.plugins = std::move(plugins);
    // on_build reads the configured schemes; an empty object fails it, which
    // HandlerErrorIsTheSetupError relies on.
    ASSERT_TRUE(handler_->on_build(app_, context));
  }
  // Plugin config registering vardlen as a desktop deep-link scheme.
  static nlohmann::json vardlen() { return {{"deep-link", {{"desktop", {{"schemes", {"vardlen"}}}}}}}; }
  std::shared_ptr<url_scheme::Handler> handler_;
};

TEST_F(SetupApp, NoLinksIsSuccessWithNothingDone) {
  // An argument that is not a link changes nothing.
  build_handler({"--verbose"}, vardlen());
  ASSERT_TRUE(launcher::setup_app(app_));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(window_->operations().empty());
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(SetupApp, OpenedWithALinkStoresIt) {
  // Both start-up links are handled as one batch: only the last is stored and one event is
  // emitted.
  build_handler({"vardlen://play?token=a", "vardlen://play?token=b"}, vardlen());
  ASSERT_TRUE(launcher::setup_app(app_));
  EXPECT_EQ(stored(), "b");
  EXPECT_EQ(play_requested_events(), 1);
}

TEST_F(SetupApp, HandlerErrorIsTheSetupError) {
  build_handler({}, nlohmann::json::object());
  auto result = launcher::setup_app(app_);
  ASSERT_FALSE(result);
  // setup_app passes on the handler's error, which mentions schemes.
  EXPECT_NE(result.error().find("schemes"), std::string::npos);
}

// build_handler is never called, so there are no plugins and setup_app must fail.
TEST_F(SetupApp, MissingHandlerIsAnError) { EXPECT_FALSE(launcher::setup_app(app_)); }

TEST_F(SetupApp, LaterLinksArriveThroughTheSubscription) {
  build_handler({}, vardlen());
  ASSERT_TRUE(launcher::setup_app(app_));
  // A second launch carrying a link goes through the same handling as start-up links.
  handler_->on_second_start(app_, {"quillbay-launcher", "vardlen://play?token=later"});
  EXPECT_EQ(stored(), "later");
  EXPECT_EQ(window_->operations(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  // A page-side emit of the same event goes the same way.
  (void)app_.emit("deep-link://new-url", R"(["vardlen://play?token=again"])");
  EXPECT_EQ(stored(), "again");
}

}  // namespace
