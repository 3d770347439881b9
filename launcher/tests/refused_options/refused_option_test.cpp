// A libcurl that refuses the options keeping a client on HTTPS (one older
// than 7.85) must not get to send anything: each caller reports the refusal
// as it reports any other failed transfer, and the host is never asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "game/download.hpp"
#include "game/play.hpp"
#include "game/play_state.hpp"
#include "game/version_check.hpp"
#include "main/update_command.hpp"
#include "refusing_setopt.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/scripted_server.hpp"
#include "updater/updater.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using refusing_setopt::Refusal;
using shell::Json;
using shell::testing::TestApp;
using testsupport::Connection;
using testsupport::RawRequest;
using testsupport::read_all;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using testsupport::TestCa;

constexpr const char* kVersionPath = "/Quillbay-Velmo/releases/main/VERSION";
constexpr const char* kArchivePath = "/Quillbay-Velmo/releases/releases/download/2.0/darwin.zip";
constexpr const char* kManifestPath = "/launcher/latest.json";
constexpr const char* kPackagePath = "/launcher/quillbay-launcher.tar.gz";

// One loopback HTTPS host serving the game and the launcher's updates, and
// the program state that Play and the update command work on.
struct RefusedOption : ::testing::Test {
  RefusedOption() {
    app.mutable_state().manage<Busy>();
    app.mutable_state().manage<PlayRequest>();
    window = app.add_window("main");
    channel = app.add_channel(1);
    updater::UpdaterPlugin::Overrides overrides;
    overrides.executable = dir / "quillbay-launcher";
    overrides.extra_ca_files = {TestCa::get().ca_cert.string()};
    auto plugin = std::make_shared<updater::UpdaterPlugin>(overrides);
    plugin->configure({{"endpoints", {url(kManifestPath)}}, {"pubkey", build_settings::kUpdatePubkey}},
                      *qb::SemVer::parse("0.1.3"));
    app.mutable_plugins() = {plugin};
  }

  std::string url(const std::string& path) const { return "https://" + host.host() + path; }
  HttpClientSettings game_hosts() const { return {host.host(), host.host(), TestCa::get().ca_cert.string()}; }

  std::vector<std::string> asked() const {
    std::vector<std::string> targets;
    for (const auto& r : host.requests()) targets.push_back(r.target);
    return targets;
  }

  // Play, not offline: its error, or "null".
  std::string play_online() {
    auto error = play(app, *window, *app.state().get<Busy>(), false, channel, game_hosts());
    return error ? error->to_json() : "null";
  }

  // Downloads over a part file holding "kept": the error and what became of the files.
  std::string download() {
    const auto archive = dir / "2.0-darwin.zip";
    const auto part = dir / "2.0-darwin.zip.part";
    std::filesystem::remove(archive);
    std::ofstream(part, std::ios::binary | std::ios::trunc) << "kept";
    auto error = download_game_archive(url(kArchivePath), archive, *http_client(game_hosts()), *channel);
    return (error ? error->to_json() : "null") + " part file: " + read_all(part) +
           (std::filesystem::exists(archive) ? ", archive made" : "");
  }

  // The page's update_launcher call: its answer and what it wrote on standard error.
  std::string update() {
    auto [invoke, answer] = app.make_invoke("update_launcher", {{"onProgress", TestApp::channel_ref(1)}}, window);
    ::testing::internal::CaptureStderr();
    try {
      update_launcher(app, channel, std::move(invoke));
    } catch (const shell::testing::RestartRequested&) {
      ::testing::internal::GetCapturedStderr();
      return "restarted";
    }
    std::string errors = ::testing::internal::GetCapturedStderr();
    if (answer.wait_for(0s) != std::future_status::ready) return "unanswered; " + errors;
    return "answered " + answer.get().json + "; " + errors;
  }

  TempDir dir;
  TestApp app{dir / "data"};
  std::shared_ptr<shell::testing::TestWindow> window;
  std::shared_ptr<shell::testing::TestChannel> channel;
  // Last, so that it stops before anything its handler uses goes away.
  ScriptedServer host{[this](Connection& c, const RawRequest& r) {
    if (r.target == kVersionPath)
      c.respond(200, "2.0");
    else if (r.target == kManifestPath)  // a newer release; its signature is never reached
      c.respond(200, Json{{"version", "0.2.0"}, {"url", url(kPackagePath)}, {"signature", "c2lnbmF0dXJl"}}.dump());
    else if (r.target == kArchivePath || r.target == kPackagePath)
      c.respond(200, "not what it claims to be");
    else
      c.respond(404, "");
  }};
};

TEST_F(RefusedOption, NothingIsSentAndTheCallerReportsWhichOptionWasRefused) {
  struct Option {
    CURLoption option;
    const char* name;
  } options[] = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
  };
  struct Caller {
    const char* what;
    int taken;                          // times the option goes through before it is refused
    std::vector<std::string> asked;     // what the host is asked before that
    std::function<std::string()> call;  // what the caller answers and reports
    std::function<std::string(const std::string& refusal)> expected;
  } callers[] = {
      {"Play's version check", 0, {}, [&] { return play_online(); },
       [](const std::string& refusal) { return R"({"kind":"offline","message":")" + refusal + R"("})"; }},
      {"is_online", 0, {}, [&] { return std::string(is_online(game_hosts()) ? "true" : "false"); },
       [](const std::string&) { return std::string("false"); }},
      {"game archive download", 0, {}, [&] { return download(); },
       [](const std::string& refusal) {
         return R"({"kind":"download","message":")" + refusal + R"("} part file: kept)";
       }},
      {"launcher update check", 0, {}, [&] { return update(); },
       [&](const std::string& refusal) {
         return "answered false; launcher update check failed: request to " + url(kManifestPath) + " failed: " +
                refusal + "\n";
       }},
      {"launcher package download", 1, {kManifestPath}, [&] { return update(); },
       [&](const std::string& refusal) {
         return "answered false; launcher update failed: request to " + url(kPackagePath) + " failed: " + refusal +
                "\n";
       }},
  };
  for (const auto& o : options) {
    for (const auto& c : callers) {
      SCOPED_TRACE(std::string(c.what) + " with " + o.name + " refused");
      const auto asked_before = asked().size();
      std::string outcome;
      int refusals = 0;
      {
        Refusal refusal(o.option, c.taken);
        outcome = c.call();
        refusals = refusal.refused();
      }
      EXPECT_EQ(outcome,
                c.expected(std::string("libcurl refused ") + o.name + ": " + curl_easy_strerror(CURLE_UNKNOWN_OPTION)));
      // Once: the refusal ended the request, and the call made no other.
      EXPECT_EQ(refusals, 1);
      auto now_asked = asked();
      EXPECT_EQ(std::vector<std::string>(now_asked.begin() + static_cast<std::ptrdiff_t>(asked_before), now_asked.end()),
                c.asked);
    }
  }
}

}  // namespace
}  // namespace launcher
