/*
 * Tests finish_game_install, which checks that game.new holds the executable, moves the current
 * game aside to game.old, renames game.new to game, writes game.json through a temporary file and
 * only then removes game.old. It also tests rename_with_retry, which retries a failing rename with
 * 500 ms pauses for up to eleven attempts. The Finishing fixture installs counting_sleep as the
 * pause function so retries run fast and can be counted, and resets it with nullptr afterwards.
 * GamePaths::under lays every path out below one temporary folder.
 */
#include "game/finish_install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "game/version_record.hpp"
#include "game_test_support.hpp"

namespace launcher {
namespace {

using namespace launcher::testing;
using namespace std::chrono_literals;

// The file the release must contain before anything is moved.
const std::string kExe = "client.app/Contents/MacOS/Quillbay in Velmo";

// Counts the pauses between rename attempts and sleeps only briefly; a
// pause can be told to make the rename's source appear.
std::atomic<int> pauses{0};
// Length of the most recent pause requested, in milliseconds.
std::atomic<int> pause_requested_ms{0};
// Pause number at which appear_from is created; -1 never matches because counting starts at 1.
std::atomic<int> appear_after{-1};
fs::path appear_from;

// Sleeps only 1 ms. The pre-increment numbers pauses from 1, so appear_after = 3 creates the
// source during the third pause.
void counting_sleep(std::chrono::milliseconds pause) {
  pause_requested_ms = static_cast<int>(pause.count());
  std::this_thread::sleep_for(1ms);
  if (++pauses == appear_after.load()) fs::create_directories(appear_from);
}

struct Finishing : ::testing::Test {
  // The globals outlive each test, so they are reset for every one.
  Finishing() {
    pauses = 0;
    pause_requested_ms = 0;
    appear_after = -1;
    set_rename_retry_sleep(&counting_sleep);
  }
  ~Finishing() override { set_rename_retry_sleep(nullptr); }

  TempDir dir;
  GamePaths paths = GamePaths::under(dir.path());

  // The tag file records which copy ended up where; with_exe false leaves out the executable.
  void make_copy(const fs::path& folder, const std::string& tag, bool with_exe = true) {
    if (with_exe) write_file(folder / kExe, tag);
    write_file(folder / "tag", tag);
  }
};

// Whatever mix existed before, the result is the new copy as game, no game.new or game.old, a
// record of exactly 22 bytes with no trailing newline, no temporary file and no pauses.
TEST_F(Finishing, SwapTable) {
  struct Case {
    const char* what;
    bool game, game_old, record;
  } cases[] = {
      {"first install", false, false, false},
      {"update", true, false, true},
      {"leftover game.old", true, true, true},
      {"leftover game.old, no game", false, true, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    make_copy(paths.game_new, "new");
    if (c.game) make_copy(paths.game, "old");
    if (c.game_old) write_file(paths.game_old / "deep/leftover", "x");
    if (c.record) write_file(paths.game_json, R"({"version":"0.9"})");

    auto result = finish_game_install(paths, "0.9_rc-2");
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
    EXPECT_EQ(read_all(paths.game / "tag"), "new") << c.what;
    EXPECT_FALSE(fs::exists(paths.game_new)) << c.what;
    EXPECT_FALSE(fs::exists(paths.game_old)) << c.what;
    EXPECT_EQ(read_all(paths.game_json), R"({"version":"0.9_rc-2"})") << c.what;
    EXPECT_EQ(fs::file_size(paths.game_json), 22u) << c.what;
    EXPECT_FALSE(fs::exists(dir / "game.json.tmp")) << c.what;
    EXPECT_EQ(pauses.load(), 0) << c.what;
  }
}

// The executable check runs before any move, so folders and record stay untouched; the error lists
// the accepted paths as a JSON array.
TEST_F(Finishing, MissingExecutableTouchesNothing) {
  make_copy(paths.game_new, "new", /*with_exe=*/false);
  make_copy(paths.game, "old");
  write_file(paths.game_old / "leftover", "x");
  write_file(paths.game_json, R"({"version":"0.9"})");
  auto result = finish_game_install(paths, "1.0");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), R"(the release has none of ["client.app/Contents/MacOS/Quillbay in Velmo"])");
  EXPECT_EQ(read_all(paths.game / "tag"), "old");
  EXPECT_EQ(read_all(paths.game_new / "tag"), "new");
  EXPECT_TRUE(fs::exists(paths.game_old / "leftover"));
  EXPECT_EQ(read_all(paths.game_json), R"({"version":"0.9"})");
}

// A directory at the executable's path does not count.
TEST_F(Finishing, ExecutableMustBeARegularFile) {
  fs::create_directories(paths.game_new / kExe);  // a folder where the file should be
  auto result = finish_game_install(paths, "1.0");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("the release has none of ", 0), 0u);
}

// Blocking the temporary record or the record itself makes writing fail after the swap: game holds
// the new copy while game.old still holds the old one.
TEST_F(Finishing, RecordFailures) {
  struct Case {
    const char* what;
    fs::path blocker;  // a non-empty folder placed here
    bool tmp_complete;
  } cases[] = {
      {"temporary file cannot be created", dir / "game.json.tmp", false},
      {"rename over the record fails", dir / "game.json", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path());
    make_copy(paths.game_new, "new");
    make_copy(paths.game, "old");
    // write_file creates the blocker folder as the parent of x.
    write_file(c.blocker / "x", "x");
    auto result = finish_game_install(paths, "1.0");
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(read_all(paths.game / "tag"), "new") << c.what;
    EXPECT_EQ(read_all(paths.game_old / "tag"), "old") << c.what;
    if (c.tmp_complete) EXPECT_EQ(read_all(dir / "game.json.tmp"), R"({"version":"1.0"})") << c.what;
  }
}

TEST_F(Finishing, WrittenRecordReadsBack) {
  for (std::string version : {"0.1.3", "0.9_rc-2", "A-Z.a_z-09"}) {
    fs::remove_all(dir.path());
    make_copy(paths.game_new, "new");
    ASSERT_TRUE(finish_game_install(paths, version).ok());
    auto record = parse_version_record(read_all(paths.game_json));
    ASSERT_TRUE(record.has_value()) << version;
    EXPECT_EQ(record->version, version);
  }
}

// The source appears during the third pause, so the fourth attempt succeeds; each pause asks for
// 500 ms.
TEST_F(Finishing, RenameRetriesUntilTheSourceAppears) {
  appear_from = dir / "from";
  appear_after = 3;
  ASSERT_TRUE(rename_with_retry(dir / "from", dir / "to").ok());
  EXPECT_EQ(pauses.load(), 3);
  EXPECT_EQ(pause_requested_ms.load(), 500);
  EXPECT_TRUE(fs::is_directory(dir / "to"));
}

// Eleven attempts with ten pauses between them; the last failure's system text is returned.
TEST_F(Finishing, RenameGivesUpAfterElevenAttempts) {
  auto result = rename_with_retry(dir / "never", dir / "to");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_EQ(pauses.load(), 10);
  EXPECT_EQ(pause_requested_ms.load(), 500);
}

TEST_F(Finishing, RenameFirstAttemptDoesNotPause) {
  fs::create_directories(dir / "from");
  ASSERT_TRUE(rename_with_retry(dir / "from", dir / "to").ok());
  EXPECT_EQ(pauses.load(), 0);
}

// Outside the fixture, so real pauses apply: attempts at about 0, 0.5 and 1.0 s, giving between 1
// and 1.5 s.
TEST(RenameRetry, RealPausesAreHalfASecond) {
  // Two real pauses: the source appears after about 0.6 s, so the third attempt succeeds.
  TempDir dir;
  std::thread maker([&] {
    std::this_thread::sleep_for(600ms);
    fs::create_directories(dir / "from");
  });
  auto start = std::chrono::steady_clock::now();
  auto result = rename_with_retry(dir / "from", dir / "to");
  auto elapsed = std::chrono::steady_clock::now() - start;
  maker.join();
  ASSERT_TRUE(result.ok());
  EXPECT_GE(elapsed, 1000ms);
  EXPECT_LT(elapsed, 1500ms);
}

}  // namespace
}  // namespace launcher
