/*
 * Runs the full install against a real zip archive served over HTTPS by a local server, with none
 * of the install's steps replaced. Each RealInstall test gets fresh temporary data and work
 * folders, a server, a client that trusts the test CA, and a channel that records every progress
 * message. The tests check what ends up on disk: the executable's mode, the unpacked files and
 * game.json, with no leftover archive or game.new. They also check that a damaged archive is
 * cleaned up so the next attempt downloads again, and that every download message comes before
 * every unpacking message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "game/install.hpp"
#include "support/nginx_server.hpp"
#include "support/recording_channel.hpp"

namespace launcher {
namespace {

using testsupport::NginxServer;
using testsupport::read_all;
using testsupport::RecordingChannel;
using testsupport::TempDir;
using testsupport::TestCa;

// Path the install requests for version 3.1. The tests serve their archive here and expect
// success, so it must match the path install_game_version asks for.
constexpr const char* kArchiveUrlPath = "/Quillbay-Velmo/releases/releases/download/3.1/darwin.zip";

// A release archive made by Info-ZIP zip, holding the game's executable.
std::string make_release_zip(const TempDir& work) {
  // A nested path whose last name contains spaces; game_executable must find this file after the
  // install.
  auto exe = work / "client.app" / "Contents" / "MacOS" / "Quillbay in Velmo";
  std::filesystem::create_directories(exe.parent_path());
  // Written through ofstream, so the file has no execute bits; the 0755 expected later has to come
  // from the install.
  std::ofstream(exe) << "#!/bin/sh\nexit 0\n";
  std::ofstream(work / "client.app" / "readme.txt") << "hello";
  // Shells out to the zip tool, so the test needs it on the machine. -r recurses into client.app
  // and -q keeps it quiet.
  std::string command = "cd " + work.path().string() + " && zip -q -r release.zip client.app";
  // ASSERT_* can only be used in void functions, so a failure here is recorded and execution
  // continues.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read_all(work / "release.zip");
}

// Members are built in declaration order, and later ones rely on earlier ones: paths needs data,
// and client needs nginx's host.
struct RealInstall : ::testing::Test {
  TempDir data, work;
  GamePaths paths = GamePaths::under(data.path());
  NginxServer nginx;
  // Both address fields get the local server's host, and the test CA certificate lets the client
  // accept the server's certificate.
  std::unique_ptr<HttpClient> client =
      std::move(*HttpClient::create({nginx.host(), nginx.host(), TestCa::get().ca_cert.string()}));
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

TEST_F(RealInstall, FromAnEmptyDataDirectoryToARecordedGame) {
  nginx.put(kArchiveUrlPath, make_release_zip(work));
  // nullopt means no PlayError, that is, the install succeeded.
  ASSERT_EQ(install_game_version("3.1", *client, paths, channel), std::nullopt);
  auto exe = game_executable(paths.game);
  ASSERT_TRUE(exe);
  struct stat st {};
  ASSERT_EQ(stat(exe->c_str(), &st), 0);
  // Only the permission bits are compared, so file-type bits in st_mode do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(read_all(paths.game / "client.app" / "readme.txt"), "hello");
  EXPECT_EQ(read_all(paths.game_json), R"({"version":"3.1"})");
  // The archive is downloaded as version-platform.zip into downloads. After success neither it nor
  // the game.new staging folder may remain.
  EXPECT_FALSE(std::filesystem::exists(paths.downloads / "3.1-darwin.zip"));
  EXPECT_FALSE(std::filesystem::exists(paths.game_new));
  auto messages = channel->messages();
  ASSERT_FALSE(messages.empty());
  // rfind at position 0 only checks the prefix. The first recorded message must be the extract
  // event for file 0, and the count value is not checked.
  EXPECT_EQ(messages.front().json.rfind(R"({"event":"extract","file":0,"count":)", 0), 0u) << messages.front().json;
}

TEST_F(RealInstall, ADamagedArchiveIsRemovedAndFetchedAgainNextTime) {
  // Bytes that are not a zip, so the download succeeds and the unpacking fails.
  nginx.put(kArchiveUrlPath, "this is not a zip archive at all");
  auto error = install_game_version("3.1", *client, paths, channel);
  ASSERT_TRUE(error);
  // An unpacking failure is reported as an install error, not a download error.
  EXPECT_EQ(error->kind, PlayErrorKind::install);
  EXPECT_FALSE(std::filesystem::exists(paths.downloads / "3.1-darwin.zip"));
  // The .part file is the partial download. Neither it nor the finished archive may remain, so the
  // next call has to fetch again.
  EXPECT_FALSE(std::filesystem::exists(paths.downloads / "3.1-darwin.zip.part"));
  EXPECT_FALSE(std::filesystem::exists(paths.game_new));

  // A valid archive is now served at the same path; success shows the damaged copy was not reused.
  nginx.put(kArchiveUrlPath, make_release_zip(work));
  ASSERT_EQ(install_game_version("3.1", *client, paths, channel), std::nullopt);
  EXPECT_TRUE(game_executable(paths.game));
}

TEST(RealInstallProgress, DownloadMessagesComeBeforeTheUnpackingOnes) {
  // Throttling spreads the roughly 400 KiB download over time, so progress is reported while it is
  // still under way.
  NginxServer nginx("limit_rate 512k;");  // slow enough for download messages
  TempDir data, work;
  // Random, so the archive stays about as large as the file.
  std::filesystem::create_directories(work / "client.app");
  // 400 * 1024 = 409600 bytes, written in binary mode.
  std::ofstream(work / "client.app" / "padding.bin", std::ios::binary) << qb::testing::random_bytes(400 * 1024, 3);
  nginx.put(kArchiveUrlPath, make_release_zip(work));

  auto client = std::move(*HttpClient::create({nginx.host(), nginx.host(), TestCa::get().ca_cert.string()}));
  auto channel = std::make_shared<RecordingChannel>();
  ASSERT_EQ(install_game_version("3.1", *client, GamePaths::under(data.path()), channel), std::nullopt);
  auto messages = channel->messages();
  std::vector<std::string> events;
  // Each recorded message is JSON; only its event field is kept, in the order the messages were
  // sent.
  for (const auto& m : messages) events.push_back(shell::Json::parse(m.json)["event"]);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "download");
  EXPECT_EQ(events.back(), "extract");
  // With this predicate, is_partitioned holds only if every download event comes before every
  // other event. For example, download, download, extract passes, but download, extract, download
  // fails.
  EXPECT_TRUE(std::is_partitioned(events.begin(), events.end(), [](const std::string& e) { return e == "download"; }));
}

}  // namespace
}  // namespace launcher
