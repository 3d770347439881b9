/*
 * Tests update_launcher end to end against a local HTTPS host: the fixture makes signing keys, a
 * signed package, a manifest that each test can change, and an executable holding "old launcher".
 * run_update invokes the command through a test app with a PageChannel that records progress
 * messages, counts a RestartRequested exception as an install, and captures standard error. A
 * failed update must answer false, write exactly one line to standard error and leave the
 * executable as it was. serve_in_pieces paces a download by the messages the page has heard, so
 * exact percentages can be checked.
 */
#include "main/update_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/testing/test_shell.hpp"
#include "support/plain_http_host.hpp"
#include "support/update_host.hpp"
#include "updater/updater.hpp"

namespace launcher {
namespace {

using namespace qb::testing;
using namespace std::chrono_literals;
using shell::Json;
using shell::testing::TestApp;

// The stall limit of the test that waits for it, and of those that do not
// (roomy, so that a loaded machine does not trip it).
constexpr auto kShortStall = 2000ms;
// Used by every test but the stalled-host one, so only that test waits for the limit.
constexpr auto kRoomyStall = 20s;

// The page's progress channel: records messages and lets a server wait for them.
class PageChannel : public shell::Channel {
 public:
  // Records the message before it fails, so a test can see what the command tried to send to a
  // page that is gone.
  qb::Result<void> send(std::string json_text) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(json_text));
    }
    // Wakes wait_for_messages, which the download handler in serve_in_pieces may be blocked in on
    // the host's thread.
    changed_.notify_all();
    if (gone_) return qb::fail("the page is gone");
    return qb::success();
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // False after 10 s without enough messages; serve_in_pieces then ends the response body early.
  bool wait_for_messages(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return messages_.size() >= count; });
  }
  // Atomic because the command may send from a thread other than the one that set it.
  std::atomic<bool> gone_{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// What one update_launcher call did.
struct Outcome {
  bool restarted = false;
  std::optional<shell::testing::Answer> answer;  // none after a restart
  std::string errors;                            // standard error
  std::vector<std::string> messages;             // on the progress channel
};

// Both keys and the package are made once per test; signature_text is the raw signature file for
// the package made with the release key, which manifests carry in base64.
struct UpdateLauncher : ::testing::Test {
  UpdateLauncher() {
    tls = make_test_tls(dir.path());
    key = make_minisign_key(dir.path(), "release");
    other_key = make_minisign_key(dir.path(), "other");
    host = std::make_unique<HttpsHost>(tls);
    fs::create_directories(dir / "bin");
    executable = dir / "bin" / "quillbay-launcher";
    write_file(executable, "old launcher");
    fs::permissions(executable, fs::perms(0755));
    package = make_package(dir.path(), new_launcher);
    signature_text = minisign_sign(key, dir / "package.tar.gz", SignatureKind::prehashed);

    // The body is copied under the lock because this runs on the host's thread while tests change
    // manifest_body; "redirect " is 9 characters, hence substr(9).
    host->server().Get("/launcher/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lock(mutex);
        body = manifest_body;
      }
      if (body == "stall") return host->hold();
      if (body.starts_with("redirect ")) return res.set_redirect(body.substr(9));
      if (body.empty()) {
        res.status = 204;
        return;
      }
      res.set_content(body, "application/json");
    });
    // Locked because APackageThatDoesNotVerifyIsNeverInstalled swaps package between cases.
    host->server().Get("/launcher/quillbay-launcher.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(package, "application/gzip");
    });
  }

  // Replaces all plugins with an updater that sees itself as version 0.1.3, so only manifests with
  // a higher version lead to an install; stall sets the updater's stall limit.
  void use_updater(const std::string& pubkey, std::chrono::milliseconds stall = kRoomyStall) {
    updater::UpdaterPlugin::Overrides overrides;
    overrides.executable = executable;
    overrides.extra_ca_files = {tls.ca_cert.string()};
    overrides.limits.stall = stall;
    auto plugin = std::make_shared<updater::UpdaterPlugin>(overrides);
    plugin->configure({{"endpoints", {host->url("/launcher/latest.json")}},
                       {"pubkey", pubkey},
                       {"windows", {{"installMode", "passive"}}}},
                      *qb::SemVer::parse("0.1.3"));
    app.mutable_plugins() = {plugin};
  }

  std::string manifest(const std::string& version, const std::string& signature_base64,
                       const std::string& path = "/launcher/quillbay-launcher.tar.gz") {
    Json entry = {{"url", host->url(path)}, {"signature", signature_base64}};
    // Only the last of platform_keys() is listed, which the "neither platform key" case avoids on
    // purpose.
    return Json{{"version", version},
                {"pub_date", "2026-12-16T11:00:00Z"},
                {"platforms", {{updater::platform_keys()->back(), entry}}}}
        .dump();
  }
  void serve_manifest(std::string body) {
    std::lock_guard lock(mutex);
    manifest_body = std::move(body);
  }

  Outcome run_update() {
    // Adds the default updater only when no plugin is set, so use_updater calls and the plugin
    // list of WithoutTheUpdaterPluginTheUpdaterIsUnavailable are kept.
    if (app.plugins().empty()) use_updater(key.public_base64);
    Outcome outcome;
    auto channel = std::make_shared<PageChannel>();
    // Copied at the start, so page_gone must be set before run_update.
    channel->gone_ = page_gone;
    // Kept so that the download handler of serve_in_pieces can wait on the channel of the run in
    // progress.
    last_channel = channel;
    auto [invoke, answer] =
        app.make_invoke("update_launcher", {{"onProgress", TestApp::channel_ref(1)}}, app.add_window("main"));
    ::testing::internal::CaptureStderr();
    try {
      update_launcher(app, channel, std::move(invoke));
    } catch (const shell::testing::RestartRequested&) {
      outcome.restarted = true;
    }
    outcome.errors = ::testing::internal::GetCapturedStderr();
    if (!outcome.restarted) {
      // wait_for(0s) requires the answer to be sent before update_launcher returns, not later.
      EXPECT_EQ(answer.wait_for(0s), std::future_status::ready);
      outcome.answer = answer.get();
    }
    outcome.messages = channel->messages();
    return outcome;
  }

  // Also checks that every message is a status with the updating text; returns the percent of
  // each, in order.
  static std::vector<double> percents(const std::vector<std::string>& messages) {
    std::vector<double> out;
    for (const auto& m : messages) {
      Json j = Json::parse(m);
      EXPECT_EQ(j["event"], "status") << m;
      EXPECT_EQ(j["text"], "Updating launcher...") << m;
      out.push_back(j["percent"].get<double>());
    }
    return out;
  }

  // On a failure the answer is a successful call returning false, and standard error holds one
  // line that starts with line_start.
  void expect_false_with_line(const Outcome& o, const std::string& line_start, const std::string& what) {
    EXPECT_FALSE(o.restarted) << what;
    ASSERT_TRUE(o.answer) << what;
    EXPECT_TRUE(o.answer->ok) << what;
    EXPECT_EQ(o.answer->json, "false") << what;
    EXPECT_TRUE(o.errors.starts_with(line_start)) << what << ": " << o.errors;
    EXPECT_TRUE(o.errors.ends_with("\n")) << what << ": " << o.errors;
    EXPECT_EQ(std::count(o.errors.begin(), o.errors.end(), '\n'), 1) << what << ": " << o.errors;
    EXPECT_EQ(read_file(executable), "old launcher") << what;
  }

  TempDir dir;
  TestTls tls;
  MinisignKey key, other_key;
  TestApp app;
  fs::path executable;
  const std::string new_launcher = "#!/bin/sh\necho new launcher\n" + std::string(40000, '#');
  std::string package;
  std::string signature_text;
  std::mutex mutex;
  std::string manifest_body;  // empty: 204; "stall": never answers; "redirect <url>": 302
  bool page_gone = false;
  std::shared_ptr<PageChannel> last_channel;
  // Last, so that it stops before anything its handlers use goes away.
  std::unique_ptr<HttpsHost> host;
};

TEST_F(UpdateLauncher, ANewerSignedReleaseIsInstalledAndTheLauncherRestarts) {
  // The executable is reset each round because the previous round installed the new launcher.
  for (auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    write_file(executable, "old launcher");
    serve_manifest(manifest("0.2.0", base64(minisign_sign(key, dir / "package.tar.gz", kind))));
    Outcome o = run_update();
    EXPECT_TRUE(o.restarted);
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(read_file(executable), new_launcher);
    ASSERT_FALSE(o.messages.empty());
    auto p = percents(o.messages);
    EXPECT_EQ(p.back(), 100.0);
    // Strictly increasing, so no two messages repeat a percent.
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
  }
}

// page_gone makes every send fail; the update must carry on and still install.
TEST_F(UpdateLauncher, AnUndeliverableProgressMessageDoesNotStopTheUpdate) {
  page_gone = true;
  serve_manifest(manifest("0.2.0", base64(signature_text)));
  Outcome o = run_update();
  EXPECT_TRUE(o.restarted);
  EXPECT_FALSE(o.messages.empty());
  EXPECT_EQ(read_file(executable), new_launcher);
}

TEST_F(UpdateLauncher, APackageThatDoesNotVerifyIsNeverInstalled) {
  std::string changed_package = package;
  // Flips the lowest bit of the middle byte of the package.
  changed_package[changed_package.size() / 2] ^= 1;
  std::string foreign = minisign_sign(other_key, dir / "package.tar.gz", SignatureKind::prehashed);
  std::string other_comment = signature_text;
  // "\ntrusted comment: " is 18 characters long; the next 8 are replaced with the 8-character
  // "changed ", so the size stays the same while the signed comment differs.
  other_comment.replace(other_comment.find("\ntrusted comment: ") + 18, 8, "changed ");
  const std::string good = package;

  struct Case {
    const char* what;
    std::string served_package;
    std::string signature;  // as the manifest carries it
    std::string line;
  } cases[] = {
      {"package changed by one byte", changed_package, base64(signature_text), "launcher update failed: "},
      {"signature from another key", good, base64(foreign), "launcher update failed: "},
      {"changed trusted comment", good, base64(other_comment), "launcher update failed: "},
      {"truncated signature", good, base64(signature_text.substr(0, signature_text.size() - 20)),
       "launcher update failed: "},
      {"bad base64", good, "%%" + base64(signature_text), "launcher update failed: "},
  };
  // The package is not restored between cases; each case sets its own before its run.
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      package = c.served_package;
    }
    serve_manifest(manifest("0.2.0", c.signature));
    Outcome o = run_update();
    expect_false_with_line(o, c.line, c.what);
    // Non-empty progress shows the package was downloaded before verification rejected it.
    EXPECT_FALSE(o.messages.empty()) << c.what << ": the package was downloaded";
  }
}

TEST_F(UpdateLauncher, AMalformedPublicKeyMakesTheUpdaterUnavailable) {
  serve_manifest(manifest("0.2.0", base64(signature_text)));
  // Not base64, base64 text whose key line is too short to be a key, and an empty key.
  for (const std::string& pubkey :
       {std::string("not base64!"), base64("untrusted comment: x\nRWQ=\n"), std::string()}) {
    use_updater(pubkey);
    Outcome o = run_update();
    expect_false_with_line(o, "launcher updater unavailable: ", pubkey);
    // No progress: the key is rejected before any download.
    EXPECT_TRUE(o.messages.empty());
  }
}

TEST_F(UpdateLauncher, ManifestsDecideWhetherThereIsAnUpdate) {
  const std::string sig = base64(signature_text);
  const std::string url = host->url("/launcher/quillbay-launcher.tar.gz");
  struct Case {
    const char* what;
    std::string manifest;
    // Cases ending in "\n" must match the error line whole; the others only need to begin with it.
    const char* outcome;  // "restart", "false" (nothing on standard error), or the whole line
  } cases[] = {
      {"equal version", manifest("0.1.3", sig), "false"},
      {"older version", manifest("0.1.2", sig), "false"},
      {"pre-release of the running version", manifest("0.1.3-beta.2", sig), "false"},
      {"no content (204)", "", "false"},
      {"top-level form", Json{{"version", "0.2.0"}, {"url", url}, {"signature", sig}}.dump(), "restart"},
      {"missing url", Json{{"version", "0.2.0"}, {"signature", sig}}.dump(),
       "launcher update check failed: the `url` field was not set on the updater response\n"},
      {"missing signature", Json{{"version", "0.2.0"}, {"url", url}}.dump(),
       "launcher update check failed: the `signature` field was not set on the updater response\n"},
      {"bad pub_date", Json{{"version", "0.2.0"}, {"url", url}, {"signature", sig}, {"pub_date", "16/12/2026"}}.dump(),
       "launcher update check failed: invalid value for `pub_date`: "},
      {"neither platform key",
       Json{{"version", "0.2.0"}, {"platforms", {{"darwin-x86_64-app", {{"url", url}, {"signature", sig}}}}}}.dump(),
       "launcher update check failed: "},
      {"not JSON", "<html>", "launcher update check failed: "},
  };
  for (const auto& c : cases) {
    write_file(executable, "old launcher");
    serve_manifest(c.manifest);
    Outcome o = run_update();
    std::string expected = c.outcome;
    if (expected == "restart") {
      EXPECT_TRUE(o.restarted) << c.what << ": " << o.errors;
      EXPECT_EQ(read_file(executable), new_launcher) << c.what;
    } else if (expected == "false") {
      ASSERT_TRUE(o.answer) << c.what;
      EXPECT_EQ(o.answer->json, "false") << c.what;
      EXPECT_EQ(o.errors, "") << c.what;
      EXPECT_TRUE(o.messages.empty()) << c.what;
      EXPECT_EQ(read_file(executable), "old launcher") << c.what;
    } else {
      expect_false_with_line(o, expected, c.what);
      if (expected.ends_with("\n")) EXPECT_EQ(o.errors, expected) << c.what;
      EXPECT_TRUE(o.messages.empty()) << c.what;
    }
  }
}

// Serves 1000 bytes in pieces of 400, 400 and 200, each after the page has
// heard of the one before; `with_length` decides whether Content-Length is sent.
void serve_in_pieces(UpdateLauncher& t, bool with_length) {
  // Offset 0 sends piece 0, 400 sends piece 1, 800 sends piece 2, and 1000 ends the body; before
  // piece i it waits for i messages, so each piece reaches the page as its own chunk. Returning
  // false cuts the response.
  auto provider = [&t](std::size_t offset, httplib::DataSink& sink) {
    static const std::size_t pieces[] = {400, 400, 200};
    std::size_t index = offset == 0 ? 0 : offset == 400 ? 1 : 2;
    if (offset >= 1000) {
      sink.done();
      return true;
    }
    if (index > 0 && !t.last_channel->wait_for_messages(index)) return false;
    std::string piece(pieces[index], 'p');
    sink.write(piece.data(), piece.size());
    return true;
  };
  t.host->server().Get(
      "/launcher/pieces.bin", [with_length, provider](const httplib::Request&, httplib::Response& res) {
        // set_content_provider with 1000 sends Content-Length; the chunked provider sends none.
        if (with_length)
          res.set_content_provider(
              1000, "application/octet-stream",
              [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provider(offset, sink); });
        else
          res.set_chunked_content_provider("application/octet-stream", provider);
      });
}

TEST_F(UpdateLauncher, EveryChunkSendsItsShareOfTheAnnouncedLength) {
  serve_in_pieces(*this, true);
  serve_manifest(manifest("0.2.0", base64(signature_text), "/launcher/pieces.bin"));
  Outcome o = run_update();
  // 400, 800 and 1000 of the announced 1000 bytes give 40, 80 and 100.
  EXPECT_EQ(percents(o.messages), (std::vector<double>{40.0, 80.0, 100.0}));
  // The 1000 bytes are not a signed package: nothing is installed.
  expect_false_with_line(o, "launcher update failed: ", "pieces");
}

TEST_F(UpdateLauncher, WithoutContentLengthEveryChunkSendsZero) {
  serve_in_pieces(*this, false);
  serve_manifest(manifest("0.2.0", base64(signature_text), "/launcher/pieces.bin"));
  Outcome o = run_update();
  EXPECT_EQ(percents(o.messages), (std::vector<double>{0.0, 0.0, 0.0}));
  expect_false_with_line(o, "launcher update failed: ", "pieces");
}

TEST_F(UpdateLauncher, AFailedDownloadWritesItsStatus) {
  serve_manifest(manifest("0.2.0", base64(signature_text), "/launcher/missing.tar.gz"));
  Outcome o = run_update();
  expect_false_with_line(o, "launcher update failed: Download request failed with status: 404\n", "404");
  EXPECT_EQ(o.errors, "launcher update failed: Download request failed with status: 404\n");
  EXPECT_TRUE(o.messages.empty());
}

TEST_F(UpdateLauncher, AStalledUpdateHostEndsTheCheck) {
  serve_manifest("stall");
  // The host never answers, so only the 2000 ms stall limit can end the check, well within the 15
  // s bound below.
  use_updater(key.public_base64, kShortStall);
  auto start = std::chrono::steady_clock::now();
  Outcome o = run_update();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  expect_false_with_line(o, "launcher update check failed: ", "stalled host");
}

// Both the manifest and the package redirect to plain HTTP; each refusal must come before any
// request reaches the plain host.
TEST_F(UpdateLauncher, RedirectsToPlainHttpFailAndThePlainHostIsNeverAsked) {
  PlainHttpHost plain;
  host->server().Get("/launcher/to-plain.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/launcher/quillbay-launcher.tar.gz"));
  });
  serve_manifest("redirect " + plain.url("/launcher/latest.json"));
  expect_false_with_line(run_update(), "launcher update check failed: ", "manifest redirected to http");

  serve_manifest(manifest("0.2.0", base64(signature_text), "/launcher/to-plain.tar.gz"));
  expect_false_with_line(run_update(), "launcher update failed: ", "package redirected to http");
  EXPECT_EQ(plain.requests(), 0);
}

TEST_F(UpdateLauncher, WithoutTheUpdaterPluginTheUpdaterIsUnavailable) {
  // The plugin list is left non-empty with an unrelated plugin, so run_update does not add the
  // updater.
  app.mutable_plugins().clear();
  struct Other : shell::Plugin {
    std::string_view name() const override { return "other"; }
  };
  app.mutable_plugins().push_back(std::make_shared<Other>());
  Outcome o = run_update();
  expect_false_with_line(o, "launcher updater unavailable: ", "no plugin");
}

}  // namespace
}  // namespace launcher
