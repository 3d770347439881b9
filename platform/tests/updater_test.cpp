/*
 * Exercises the updater's check, its download_and_install and its plugin against a real local
 * HTTPS host. The fixture builds a test CA, a minisign key, an old executable and a signed
 * package. It then serves a manifest whose status and body each test sets through serve_manifest.
 * The manifest handler runs on the host's thread, so it shares mutex with serve_manifest, and it
 * records the Accept and User-Agent headers it saw. settings() and updater() build an Updater
 * aimed at that host: tests that wait for a limit pass a short one, the rest a roomy one.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "shell/testing/test_shell.hpp"
#include "support/update_host.hpp"

namespace updater {
namespace {

using namespace qb::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The stall limit of the tests that wait for it, and of those that do not
// (roomy, so that a loaded machine does not trip it).
constexpr auto kShortStall = 2000ms;
// Longer than the 15 s bounds the timing tests assert, so a test that finishes under such a bound
// was ended by a shorter limit.
constexpr auto kRoomyStall = 20s;
// Four times each 750 ms pause of the slow download: its five pauses total 3.75 s, past this
// limit, while no single pause comes near it.
constexpr auto kSlowStall = 3000ms;  // for the slow but steady download

// A real update host: HTTPS on 127.0.0.1 with a test CA, a minisign key,
// and a signed package of the "new launcher".
struct UpdaterTest : ::testing::Test {
  // The handlers capture this and read the fields at request time, so later serve_manifest calls
  // and the package built here are what each request sees.
  UpdaterTest() {
    tls = make_test_tls(dir.path());
    key = make_minisign_key(dir.path(), "release");
    host = std::make_unique<HttpsHost>(tls);
    fs::create_directories(dir / "bin");
    executable = dir / "bin" / "quillbay-launcher";
    write_file(executable, "old launcher");
    package = make_package(dir.path(), new_launcher);
    // The signature covers the package file in prehashed form and is kept base64-encoded, the form
    // the manifest entry carries.
    signature = base64(minisign_sign(key, dir / "package.tar.gz", SignatureKind::prehashed));
    // The shared fields are copied under the lock and the answer is given outside it, so a held
    // request does not keep serve_manifest waiting.
    host->server().Get("/launcher/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      long status;
      std::string body;
      {
        std::lock_guard lock(mutex);
        accept = req.get_header_value("Accept");
        agent = req.get_header_value("User-Agent");
        status = manifest_status;
        body = manifest_body;
      }
      if (status == 0) return host->hold();  // a host that never answers
      res.status = static_cast<int>(status);
      // An empty body sends no content at all, as the 204 default and the 404 case need.
      if (!body.empty()) res.set_content(body, "application/json");
    });
    // The package route is fixed; tests that need other download behaviour register their own
    // routes and point the manifest at them.
    host->server().Get("/launcher/quillbay-launcher.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/gzip");
    });
  }

  // Running version 0.1.3 is the baseline each manifest version is compared with; the test CA goes
  // in as an extra anchor so the local host's certificate verifies.
  Settings settings(std::chrono::milliseconds stall = kRoomyStall) {
    Settings s;
    s.endpoint = host->url("/launcher/latest.json");
    s.pubkey = key.public_base64;
    s.current_version = *qb::SemVer::parse("0.1.3");
    s.executable = executable;
    s.extra_ca_files = {tls.ca_cert.string()};
    s.limits.stall = stall;
    return s;
  }
  // Throws on a creation error so the test fails with its message instead of using an empty
  // result.
  Updater updater(std::chrono::milliseconds stall = kRoomyStall) {
    auto u = Updater::create(settings(stall));
    if (!u) throw std::runtime_error(u.error());
    return std::move(*u);
  }
  // A manifest for this platform, offering `version` from the host.
  std::string manifest(const std::string& version, const std::string& path = "/launcher/quillbay-launcher.tar.gz") {
    // Only one platform entry is written, under the last key platform_keys() returns.
    Json entry = {{"url", host->url(path)}, {"signature", signature}};
    return Json{{"version", version},
                {"notes", "Test release"},
                {"pub_date", "2026-12-16T11:00:00Z"},
                {"platforms", {{platform_keys()->back(), entry}}}}
        .dump();
  }
  // What the manifest's URL answers from now on; status 0: nothing, ever.
  void serve_manifest(long status, std::string body) {
    std::lock_guard lock(mutex);
    manifest_status = status;
    manifest_body = std::move(body);
  }

  TempDir dir;
  TestTls tls;
  MinisignKey key;
  fs::path executable;
  const std::string new_launcher = "#!/bin/sh\necho new launcher\n" + std::string(50000, '#');
  std::string package;
  std::string signature;
  std::mutex mutex;
  // 204 by default, which check reports as no update, so a request before any serve_manifest finds
  // nothing.
  long manifest_status = 204;
  std::string manifest_body;
  std::string accept, agent;  // of the last manifest request
  // Last, so that it stops before anything its handlers use goes away.
  std::unique_ptr<HttpsHost> host;
};

TEST_F(UpdaterTest, CheckAsksForJsonWithTheUpdatersUserAgentAndFindsANewerRelease) {
  serve_manifest(200, manifest("0.2.0"));
  auto update = updater().check();
  ASSERT_TRUE(update) << update.error();
  // The outer result is the call's success; the inner optional holds the update found.
  ASSERT_TRUE(*update);
  EXPECT_EQ(accept, "application/json");
  EXPECT_EQ(agent, "quillbay-updater/" + std::string(kUpdaterVersion));
  EXPECT_EQ((*update)->version.to_string(), "0.2.0");
  EXPECT_EQ((*update)->current_version.to_string(), "0.1.3");
  EXPECT_EQ((*update)->notes, "Test release");
  EXPECT_EQ((*update)->release.url, host->url("/launcher/quillbay-launcher.tar.gz"));
}

TEST_F(UpdaterTest, CheckAnswers) {
  // Versions follow SemVer precedence against 0.1.3: 0.1.4-rc.1 is newer, 0.1.3-rc.1 is older, and
  // 0.1.3+build.7 is equal because build metadata does not count. Any 2xx (203 here) carries a
  // manifest, 204 means none, and other statuses fail with their number.
  struct Case {
    const char* what;
    long status;
    std::string body;
    const char* outcome;  // "update", "none", or the beginning of the error
  } cases[] = {
      {"newer", 200, manifest("0.2.0"), "update"},
      {"newer pre-release", 200, manifest("0.1.4-rc.1"), "update"},
      {"another 2xx", 203, manifest("1.0.0"), "update"},
      {"equal", 200, manifest("0.1.3"), "none"},
      {"equal but for build metadata", 200, manifest("0.1.3+build.7"), "none"},
      {"pre-release of the running version", 200, manifest("0.1.3-rc.1"), "none"},
      {"older", 200, manifest("0.1.2"), "none"},
      {"no content", 204, "", "none"},
      {"server error", 500, "oops", "the update endpoint answered with status 500"},
      {"not found", 404, "", "the update endpoint answered with status 404"},
      {"not a manifest", 200, "<html></html>", "the update manifest is not valid JSON"},
      {"top-level form without url", 200, R"({"version":"0.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.status, c.body);
    // A fresh updater per case, so nothing from one case carries into the next.
    auto update = updater().check();
    // An error gives its message; success gives "update" or "none" depending on whether an update
    // was found.
    std::string outcome = !update ? update.error() : (*update ? "update" : "none");
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
  }
}

TEST_F(UpdaterTest, AHostThatTheBuildDoesNotTrustFailsTheCheck) {
  serve_manifest(200, manifest("0.2.0"));
  Settings s = settings();
  // Without the test CA among the extra anchors, creation still succeeds; only the TLS handshake
  // inside check fails, with an error that names the certificate.
  s.extra_ca_files.clear();
  auto u = Updater::create(s);
  ASSERT_TRUE(u) << u.error();
  auto update = u->check();
  ASSERT_FALSE(update);
  EXPECT_NE(update.error().find("certificate"), std::string::npos) << update.error();
}

TEST_F(UpdaterTest, AHostThatNeverAnswersEndsTheCheckAtTheStallLimit) {
  // Status 0 makes the handler hold the request, so only the stall limit can end the check.
  serve_manifest(0, "");
  auto start = std::chrono::steady_clock::now();
  auto update = updater(kShortStall).check();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().starts_with("timed out: ")) << update.error();
  // The full 2 s must pass before the stall is declared.
  EXPECT_GE(waited, kShortStall);
  EXPECT_LT(waited, 15s);  // far below the default limit: the shortened one applied
}

TEST_F(UpdaterTest, AHostThatAcceptsButNeverSpeaksEndsTheCheckAtTheConnectLimit) {
  // The listener accepts the connection but never answers, so the 1 s connect limit ends the check
  // long before the roomy stall limit could; the message is checked only for "timeout".
  SilentListener silent;
  Settings s = settings();
  s.endpoint = silent.url("/launcher/latest.json");
  s.limits.connect = 1000ms;  // as in the program, shorter than the stall limit
  auto u = Updater::create(s);
  ASSERT_TRUE(u);
  auto start = std::chrono::steady_clock::now();
  auto update = u->check();
  ASSERT_FALSE(update);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_NE(update.error().find("timeout"), std::string::npos) << update.error();
}

TEST_F(UpdaterTest, DownloadVerifiesAndInstalls) {
  serve_manifest(200, manifest("0.2.0"));
  auto u = updater();
  auto update = u.check();
  ASSERT_TRUE(update && *update);
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  bool finished = false;
  // Each chunk reports its size and the announced length; the EXPECT_FALSE(finished) inside checks
  // that the finish callback comes only after the last chunk.
  auto done = u.download_and_install(
      **update,
      [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
        EXPECT_FALSE(finished);
        received += chunk;
        announced = length;
      },
      [&] { finished = true; });
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(finished);
  EXPECT_EQ(received, package.size());
  // The announced length is the Content-Length the host sent, equal to the package size.
  EXPECT_EQ(announced, package.size());
  EXPECT_EQ(read_file(executable), new_launcher);
}

TEST_F(UpdaterTest, ADownloadThatIsNotA2xxFailsWithItsStatus) {
  // A 404 on the package gives an exact status error, reports no chunk, and leaves the old
  // executable in place.
  serve_manifest(200, manifest("0.2.0", "/launcher/missing.tar.gz"));
  auto u = updater();
  auto update = u.check();
  ASSERT_TRUE(update && *update);
  int chunks = 0;
  auto done = u.download_and_install(
      **update, [&](auto, auto) { ++chunks; }, [] {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Download request failed with status: 404");
  EXPECT_EQ(chunks, 0);
  EXPECT_EQ(read_file(executable), "old launcher");
}

TEST_F(UpdaterTest, ADownloadThatStallsMidwayFailsAndInstallsNothing) {
  serve_manifest(200, manifest("0.2.0", "/launcher/stalling.tar.gz"));
  host->server().Get("/launcher/stalling.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
    // On its first call the provider writes the first 100 bytes; on the next call it holds the
    // connection, so the download falls silent after 100 bytes.
    res.set_content_provider(package.size(), "application/gzip",
                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 host->hold();
                                 return false;
                               }
                               sink.write(package.data(), 100);
                               return true;
                             });
  });
  // The check runs with the roomy limit; only the download gets the short one.
  auto update = updater().check();
  ASSERT_TRUE(update && *update);
  std::uint64_t received = 0;
  auto done = updater(kShortStall).download_and_install(
      **update, [&](std::uint64_t chunk, auto) { received += chunk; }, [] {});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("timed out: ")) << done.error();
  // Exactly the bytes received before the stall were reported, and nothing was installed.
  EXPECT_EQ(received, 100u);
  EXPECT_EQ(read_file(executable), "old launcher");
}

TEST_F(UpdaterTest, ASlowDownloadThatKeepsComingHasNoOverallLimit) {
  serve_manifest(200, manifest("0.2.0", "/launcher/slow.tar.gz"));
  // Six pieces, each well within the stall limit, together longer than it.
  host->server().Get("/launcher/slow.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(package.size(), "application/gzip",
                             [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Each piece is at most a sixth of the package plus one byte, so
                               // six pieces cover it; the 750 ms pause before every piece after
                               // the first adds up to 3.75 s.
                               std::size_t piece = std::min(length, package.size() / 6 + 1);
                               if (offset > 0) std::this_thread::sleep_for(kSlowStall / 4);
                               sink.write(package.data() + offset, piece);
                               return true;
                             });
  });
  auto update = updater().check();
  ASSERT_TRUE(update && *update);
  auto start = std::chrono::steady_clock::now();
  auto done = updater(kSlowStall).download_and_install(
      **update, [](auto, auto) {}, [] {});
  ASSERT_TRUE(done) << done.error();
  // Taking longer than the stall limit overall and still succeeding shows that the limit applies
  // to silence, not to the whole download.
  EXPECT_GT(std::chrono::steady_clock::now() - start, kSlowStall);
  EXPECT_EQ(read_file(executable), new_launcher);
}

TEST_F(UpdaterTest, ThePluginSetsUpFromItsSettingsAndTheRunningVersion) {
  // The overrides fix the executable and a roomy stall limit; each case configures a plugin from
  // JSON settings and builds an updater with the listed CA files.
  UpdaterPlugin::Overrides overrides;
  overrides.executable = executable;
  overrides.limits.stall = kRoomyStall;
  struct Case {
    const char* what;
    Json settings;
    std::vector<std::string> ca_files;
    const char* outcome;  // "ok" or the beginning of the error
  } cases[] = {
      {"good",
       {{"endpoints", {host->url("/launcher/latest.json")}}, {"pubkey", key.public_base64}},
       {tls.ca_cert.string()},
       "ok"},
      {"no endpoints", {{"pubkey", key.public_base64}}, {}, "no update endpoint is configured"},
      {"empty endpoints",
       {{"endpoints", Json::array()}, {"pubkey", key.public_base64}},
       {},
       "no update endpoint is configured"},
      {"no key", {{"endpoints", {"https://127.0.0.1/x"}}}, {}, "no update signing key is configured"},
      {"malformed key",
       {{"endpoints", {"https://127.0.0.1/x"}}, {"pubkey", "bm90IGEga2V5"}},
       {},
       "invalid public key: "},
      {"missing CA file",
       {{"endpoints", {"https://127.0.0.1/x"}}, {"pubkey", key.public_base64}},
       {(dir / "missing.pem").string()},
       "cannot read the CA file "},
      {"settings not an object", Json::array(), {}, "no update endpoint is configured"},
  };
  for (const auto& c : cases) {
    // A fresh plugin per case keeps one case's configuration from reaching the next.
    UpdaterPlugin plugin(overrides);
    plugin.configure(c.settings, *qb::SemVer::parse("0.1.3"));
    auto u = plugin.make_updater(c.ca_files);
    std::string outcome = u ? "ok" : u.error();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
  }

  // Anchors set by the overrides stand in for the caller's.
  {
    UpdaterPlugin::Overrides with_anchors = overrides;
    with_anchors.extra_ca_files = std::vector<std::string>{tls.ca_cert.string()};
    UpdaterPlugin plugin(with_anchors);
    plugin.configure(cases[0].settings, *qb::SemVer::parse("0.1.3"));
    // The argument names a missing CA file, so success here shows that the override's anchors are
    // used instead, and the settings carry only them.
    auto u = plugin.make_updater({(dir / "missing.pem").string()});
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->settings().extra_ca_files, std::vector<std::string>{tls.ca_cert.string()});
  }

  // The good one reaches the host and compares with the configured version.
  serve_manifest(200, manifest("0.1.3"));
  UpdaterPlugin plugin(overrides);
  // Manifest 0.1.3 must count as newer than a configured 0.1.2, which shows that check compares
  // with the version given to configure.
  plugin.configure(cases[0].settings, *qb::SemVer::parse("0.1.2"));
  auto u = plugin.make_updater({tls.ca_cert.string()});
  ASSERT_TRUE(u);
  auto update = u->check();
  ASSERT_TRUE(update) << update.error();
  EXPECT_TRUE(*update);
}

TEST_F(UpdaterTest, OnBuildTakesTheContextsSettingsAndTheRunningProgramsFile) {
  shell::testing::TestApp app;
  shell::AppContext context;
  context.config.plugins = {
      {"updater", {{"endpoints", {host->url("/launcher/latest.json")}}, {"pubkey", key.public_base64}}}};
  context.package.version = *qb::SemVer::parse("0.1.3");
  UpdaterPlugin plugin;
  // With no overrides, on_build takes settings from the context's plugin entry and the version
  // from the package. The executable comes from the running test binary, and the limits are the
  // defaults checked below.
  ASSERT_TRUE(plugin.on_build(app, context));
  EXPECT_EQ(plugin.name(), "updater");
  auto u = plugin.make_updater({tls.ca_cert.string()});
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->settings().endpoint, host->url("/launcher/latest.json"));
  EXPECT_EQ(u->settings().current_version.to_string(), "0.1.3");
  EXPECT_EQ(u->settings().executable.filename(), "platform_tests");
  EXPECT_EQ(u->settings().limits.stall, 60s);
  EXPECT_EQ(u->settings().limits.connect, 15s);
}

}  // namespace
}  // namespace updater
