// The URL-scheme handler: links among the arguments, the opened-with list,
// and links forwarded by a second start.
#include "url_scheme/url_scheme.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/testing/test_shell.hpp"
#include "single_instance/single_instance.hpp"

namespace {

using namespace std::chrono_literals;
using shell::testing::TestApp;

// Places the scheme list where the handler reads it, under the deep-link plugin's desktop
// settings, with an identifier set.
shell::AppContext context_with(nlohmann::json schemes) {
  shell::AppContext context;
  context.config.identifier = "test.url.scheme";
  context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", std::move(schemes)}}}}}};
  return context;
}

// Serializes each URL so that lists compare as strings.
std::vector<std::string> hrefs(const std::vector<url::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.serialize());
  return out;
}

TEST(UrlScheme, LinksAmongArgumentsAreThoseOfAConfiguredScheme) {
  std::vector<std::string> args = {
      "vardlen://play?token=argv0", "--flag",  "vardlen://play?token=a", "VARDLEN:x",
      "https://example.com/",       "vardlen", "vardlen://[bad",         "vardlen://play?token=b"};
  EXPECT_EQ(hrefs(url_scheme::links_in_arguments(args, {"vardlen"})),
            (std::vector<std::string>{"vardlen://play?token=a", "vardlen:x", "vardlen://play?token=b"}));
  // Only a program name: no links.
  EXPECT_TRUE(url_scheme::links_in_arguments({"prog"}, {"vardlen"}).empty());
}

TEST(UrlScheme, ARestartKeepsEveryArgumentButTheLinks) {
  TestApp app;
  app.mutable_args() = {"vardlen://play?token=argv0", "--flag", "vardlen://play?token=a", "VARDLEN:x",
                        "https://example.com/", "vardlen", "vardlen://[bad", "other://play?token=c"};
  url_scheme::Handler handler;
  ASSERT_TRUE(handler.on_build(app, context_with({"vardlen"})));
  std::vector<std::string> args = app.args();
  // Only the links found among the arguments are removed; the first argument, the unparsable link
  // and other schemes stay, in their order.
  handler.edit_restart_arguments(args);
  EXPECT_EQ(args, (std::vector<std::string>{"vardlen://play?token=argv0", "--flag", "https://example.com/", "vardlen",
                                            "vardlen://[bad", "other://play?token=c"}));
}

TEST(UrlScheme, ConfiguredSchemes) {
  // Schemes are lowercased, and a single string is accepted as well as an array.
  auto ok = url_scheme::configured_schemes(context_with({"Vardlen", "other+x"}).config);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<std::string>{"vardlen", "other+x"}));
  EXPECT_TRUE(url_scheme::configured_schemes(context_with("vardlen").config));
  // Rejected: an empty list, a leading digit, a space, a non-string and null; a config with no
  // plugin entry fails as well.
  for (auto bad : {nlohmann::json::array(), nlohmann::json({"1abc"}), nlohmann::json({"a b"}), nlohmann::json({42}),
                   nlohmann::json(nullptr)})
    EXPECT_FALSE(url_scheme::configured_schemes(context_with(bad).config)) << bad.dump();
  EXPECT_FALSE(url_scheme::configured_schemes(shell::Config{}));
}

TEST(UrlScheme, GetCurrentReportsAListNoneOrAnError) {
  {
    TestApp app;
    url_scheme::Handler handler;
    // Before on_build there is no setup, so get_current is an error rather than an empty answer.
    EXPECT_FALSE(handler.get_current());  // never set up
    ASSERT_TRUE(handler.on_build(app, context_with({"vardlen"})));
    // Set up with no links among the arguments: success, holding no list.
    auto none = handler.get_current();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
  }
  {
    TestApp app;
    app.mutable_args() = {"prog", "vardlen://play?token=one", "x"};
    url_scheme::Handler handler;
    ASSERT_TRUE(handler.on_build(app, context_with({"vardlen"})));
    auto list = handler.get_current();
    ASSERT_TRUE(list && list->has_value());
    EXPECT_EQ(hrefs(**list), std::vector<std::string>{"vardlen://play?token=one"});
  }
  {
    TestApp app;
    url_scheme::Handler handler;
    // on_build returns true even without a scheme list; the failure shows only when get_current is
    // called, with a message naming schemes.
    ASSERT_TRUE(handler.on_build(app, shell::AppContext{}));  // the build goes on; setup reports it
    auto error = handler.get_current();
    ASSERT_FALSE(error);
    EXPECT_NE(error.error().find("schemes"), std::string::npos);
  }
}

TEST(UrlScheme, SecondStartLinksJoinTheListUntilAskedThenAreAnnounced) {
  TestApp app;
  url_scheme::Handler handler;
  ASSERT_TRUE(handler.on_build(app, context_with({"vardlen"})));
  // Before anyone has asked, a second start's links join the list and no event is sent.
  handler.on_second_start(app, {"prog", "vardlen://play?token=early"});
  auto list = handler.get_current();
  ASSERT_TRUE(list && list->has_value());
  EXPECT_EQ(hrefs(**list), std::vector<std::string>{"vardlen://play?token=early"});
  EXPECT_TRUE(app.events().empty());

  // After the get_current call, later links go out as one event holding a JSON array of them in
  // order; a second start without links sends none.
  handler.on_second_start(app, {"prog", "--x"});  // no links: nothing announced
  handler.on_second_start(app, {"prog", "vardlen://play?token=a", "vardlen://PLAY/?token=b#f"});
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].first, "deep-link://new-url");
  // The second link comes back as given, uppercase host and fragment included.
  EXPECT_EQ(app.events()[0].second, R"(["vardlen://play?token=a","vardlen://PLAY/?token=b#f"])");
}

// The whole way: a second start's message over the real socket reaches the
// guard, whose observer is the handler, which announces the link.
TEST(UrlScheme, LinksForwardedThroughTheGuardAreAnnounced) {
  // A private directory holds the data directory and the guard's socket, and is removed at the
  // end.
  char tmpl[] = "/tmp/qb-url-scheme-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  TestApp app(dir / "data");
  // The old value is kept so it can be set back after the test unsets the variable; the forward
  // below targets the socket inside the data directory.
  std::string old_runtime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  std::atomic<int> seconds{0};
  auto guard = std::make_shared<single_instance::Guard>(
      [&seconds](shell::AppHandle&, std::vector<std::string>, std::string) { ++seconds; });
  auto handler = std::make_shared<url_scheme::Handler>();
  app.mutable_plugins() = {guard, handler};
  auto context = context_with({"vardlen"});
  ASSERT_TRUE(guard->on_build(app, context));
  ASSERT_TRUE(handler->on_build(app, context));
  ASSERT_TRUE(handler->get_current());

  auto sent =
      single_instance::forward(dir / "data" / "single-instance.sock", {{"prog", "vardlen://play?token=fwd"}, "/"}, 2s);
  ASSERT_TRUE(sent && *sent);
  // Delivery is asynchronous, so this polls for up to 2 s (200 × 10 ms) before checking.
  for (int i = 0; i < 200 && app.events().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].second, R"(["vardlen://play?token=fwd"])");
  for (int i = 0; i < 200 && seconds == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seconds, 1);

  guard->before_restart();
  if (!old_runtime.empty()) ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
