/*
 * Tests install_game_version_with with its unpacking and finishing steps replaced by lambdas, so
 * only the install's own control flow is checked. That flow is: download into the downloads
 * folder, call extract and then finish, and remove or keep files after each kind of failure. The
 * Install fixture serves the fixed text "zip bytes" at the archive path and records every step
 * call as a string in calls. It builds the paths by hand so file names are predictable. Tests may
 * change steps before calling install(), which always installs version 2.0 through the shared
 * client, paths and channel.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "game/install_steps.hpp"
#include "support/nginx_server.hpp"
#include "support/recording_channel.hpp"

namespace launcher {
namespace {

using testsupport::NginxServer;
using testsupport::read_all;
using testsupport::RecordingChannel;
using testsupport::TempDir;
using testsupport::TestCa;

// Request path for version 2.0. Some tests delete the served file at nginx.root() plus this path
// minus its leading slash, so the server answers 404.
constexpr const char* kArchiveUrlPath = "/Quillbay-Velmo/releases/releases/download/2.0/darwin.zip";

// The install's own handling of what its unpacking and finishing steps
// answer; the steps here only leave marks on disk.
struct Install : ::testing::Test {
  TempDir data;
  // Given in GamePaths' member order; the tests read game, game_new, game_json and downloads from
  // it.
  GamePaths paths{data / "game", data / "game.new", data / "game.old", data / "game.json", data / "downloads"};
  // Where the downloaded archive is expected to be saved: the version, a hyphen and the platform
  // name.
  std::filesystem::path archive = paths.downloads / "2.0-darwin.zip";
  NginxServer nginx;
  std::unique_ptr<HttpClient> client;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::vector<std::string> calls;
  // Filled in by the constructor; a test may overwrite either step before calling install().
  InstallSteps steps;

  Install() {
    // The served body doubles as the archive's content, which the recording extract reads back.
    nginx.put(kArchiveUrlPath, "zip bytes");
    client = std::move(*HttpClient::create({nginx.host(), nginx.host(), TestCa::get().ca_cert.string()}));
    // Records the archive name, the target folder name, whether the install passed its own channel
    // through, and the archive's content. It then leaves a marker file in target so that finish
    // has something to move.
    steps.extract = [this](const std::filesystem::path& a, const std::filesystem::path& target,
                           std::shared_ptr<shell::Channel> progress) -> qb::Result<void> {
      calls.push_back("extract " + a.filename().string() + " into " + target.filename().string() + " " +
                      (progress.get() == channel.get() ? "same channel" : "other channel") + ": " + read_all(a));
      std::filesystem::create_directories(target);
      std::ofstream(target / "unpacked") << "x";
      return qb::success();
    };
    // Moves the unpacked folder into place, so tests can find game/unpacked afterwards.
    steps.finish = [this](const GamePaths& p, const std::string& version) -> qb::Result<void> {
      calls.push_back("finish " + version + " " + p.game_json.filename().string());
      std::filesystem::rename(p.game_new, p.game);
      return qb::success();
    };
  }

  // Always version 2.0, so the archive is 2.0-darwin.zip in downloads.
  std::optional<PlayError> install() {
    return install_game_version_with(steps, "2.0", *client, paths, channel);
  }
};

TEST_F(Install, DownloadsUnpacksFinishesAndDeletesTheArchive) {
  // A folder and an older archive in downloads: afterwards the stale archive must be gone and the
  // folder kept.
  std::filesystem::create_directories(paths.downloads / "keep");
  std::ofstream(paths.downloads / "1.9-darwin.zip") << "old";
  ASSERT_EQ(install(), std::nullopt);
  // Exactly one extract into game.new with the fixture's channel, then one finish naming
  // game.json; nothing else.
  EXPECT_EQ(calls, (std::vector<std::string>{"extract 2.0-darwin.zip into game.new same channel: zip bytes",
                                             "finish 2.0 game.json"}));
  EXPECT_TRUE(std::filesystem::exists(paths.game / "unpacked"));
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(paths.downloads / "1.9-darwin.zip"));
  EXPECT_TRUE(std::filesystem::is_directory(paths.downloads / "keep"));
}

TEST_F(Install, AnUnpackingErrorRemovesTheArchiveAndGameNew) {
  steps.extract = [](const std::filesystem::path&, const std::filesystem::path& target,
                     std::shared_ptr<shell::Channel>) -> qb::Result<void> {
    std::filesystem::create_directories(target / "half");
    // A returned failure from extract. Its message must come back unchanged as an install error,
    // and both the archive and the half-unpacked game.new must be deleted.
    return qb::fail("unsafe path in archive: ../x");
  };
  auto error = install();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->to_json(), R"({"kind":"install","message":"unsafe path in archive: ../x"})");
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(paths.game_new));
}

TEST_F(Install, AFailedUnpackingTaskRemovesNothing) {
  steps.extract = [](const std::filesystem::path&, const std::filesystem::path& target,
                     std::shared_ptr<shell::Channel>) -> qb::Result<void> {
    std::filesystem::create_directories(target / "half");
    // A thrown exception, unlike a returned failure, must be reported as "task failure: boom" and
    // must leave both the archive and game.new in place.
    throw std::runtime_error("boom");
  };
  auto error = install();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PlayErrorKind::install);
  EXPECT_EQ(error->message, "task failure: boom");
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_TRUE(std::filesystem::exists(paths.game_new / "half"));
}

TEST_F(Install, AFinishingErrorKeepsTheArchiveForTheNextPlay) {
  steps.finish = [](const GamePaths&, const std::string&) -> qb::Result<void> {
    // A returned finish failure, as when game.new cannot replace a folder that is not empty.
    return qb::fail("Directory not empty");
  };
  auto error = install();
  ASSERT_TRUE(error);
  // A returned finish failure gets a hint about the game still running. The j delimiter is needed
  // because the text contains )".
  EXPECT_EQ(error->to_json(), R"j({"kind":"install","message":"Directory not empty (is the game still running?)"})j");
  EXPECT_EQ(read_all(archive), "zip bytes");

  // The next Play unpacks the kept archive without a request.
  std::filesystem::remove(nginx.root() / std::string(kArchiveUrlPath).substr(1));
  steps.finish = [](const GamePaths&, const std::string&) -> qb::Result<void> { return qb::success(); };
  calls.clear();
  ASSERT_EQ(install(), std::nullopt);
  // Only extract is recorded, because the replacement finish records nothing.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "extract 2.0-darwin.zip into game.new same channel: zip bytes");
  // The recorded channel must still be empty after both installs in this test.
  EXPECT_TRUE(channel->messages().empty());
}

TEST_F(Install, AFailedFinishingTaskGetsNoSuffix) {
  // Thrown from finish: the message gets the task-failure prefix but not the hint added to
  // returned finish errors, and the archive stays.
  steps.finish = [](const GamePaths&, const std::string&) -> qb::Result<void> { throw std::runtime_error("boom"); };
  auto error = install();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->to_json(), R"({"kind":"install","message":"task failure: boom"})");
  EXPECT_TRUE(std::filesystem::exists(archive));
}

TEST_F(Install, DownloadFailuresPassThroughUnchanged) {
  // With the served file removed, the server answers 404.
  std::filesystem::remove(nginx.root() / std::string(kArchiveUrlPath).substr(1));
  auto error = install();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PlayErrorKind::download);
  // Only the start of the message is fixed; whatever follows "HTTP status 404" may vary.
  EXPECT_EQ(error->message.rfind("HTTP status 404", 0), 0u) << error->message;
  // A failed download means neither step runs.
  EXPECT_TRUE(calls.empty());
}

TEST_F(Install, ADownloadsFolderThatCannotBeMadeIsAnInstallError) {
  // A regular file named downloads blocks creating the folder. This must surface as an install
  // error, not a download error, before any step runs.
  std::ofstream(paths.downloads) << "a file in the way";
  auto error = install();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PlayErrorKind::install);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace launcher
