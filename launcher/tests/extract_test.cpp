/*
 * Tests extract_game_archive, which unpacks a zip archive into a target folder and sends progress
 * as JSON messages on a shell channel. The Unpacking fixture gives each test a fresh temporary
 * folder with an archive path, a target path and a TestChannel that records each message sent.
 * Archives come either from the zip tool run over a real tree or from the zip_fixtures helpers,
 * which build entries such as links, raw modes and hostile names that zip would not write. The
 * checks cover contents, modes, links, progress cadence, refused names, reader errors and the
 * executable's mode.
 */
#include "game/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "game_test_support.hpp"
#include "shell/testing/test_shell.hpp"
#include "zip_fixtures.hpp"

namespace launcher {
namespace {

using namespace launcher::testing;
using shell::testing::TestChannel;

// The path inside the unpacked tree whose mode extraction raises to 0755; tests use it both as a
// plain file and as a link.
const std::string kExe = "client.app/Contents/MacOS/Quillbay in Velmo";

// The exact progress text expected, with no spaces: file 25 of 60 gives
// {"event":"extract","file":25,"count":60}.
std::string extract_msg(int file, int count) {
  return "{\"event\":\"extract\",\"file\":" + std::to_string(file) + ",\"count\":" + std::to_string(count) + "}";
}

// Uses symlink_status so the link itself is tested and a dangling link still counts.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// The target sits two levels below the temporary folder, so extraction has to create the data
// folder too.
struct Unpacking : ::testing::Test {
  TempDir dir;
  fs::path archive = dir / "1.0-darwin.zip";
  fs::path target = dir / "data/game.new";
  // Shared so a test can swap in a fresh channel between runs and still read what was sent.
  std::shared_ptr<TestChannel> channel = std::make_shared<TestChannel>();

  // Uses the fixture's own archive, target and channel; tests with several archives call
  // extract_game_archive directly.
  qb::Result<void> unpack() { return extract_game_archive(archive, target, channel); }
};

// Archives a real tree and checks that contents, modes, a relative link and an empty directory
// survive, and that the executable, stored as 0644, comes out 0755.
TEST_F(Unpacking, InfoZipTreeWithLinksModesAndTheExecutable) {
  auto src = dir / "src";
  write_file(src / kExe, "#!/bin/sh\n");
  fs::permissions(src / kExe, fs::perms(0644));
  // A 100000-byte body with a marker at its end checks that a large entry is written whole.
  write_file(src / "client.app/Contents/Resources/A/data.bin", std::string(100000, 'x') + "end");
  fs::permissions(src / "client.app/Contents/Resources/A/data.bin", fs::perms(0640));
  write_file(src / "client.app/Contents/Resources/tool", "run");
  fs::permissions(src / "client.app/Contents/Resources/tool", fs::perms(0750));
  // -y below makes zip store this as a link instead of following it into A.
  fs::create_directory_symlink("A", src / "client.app/Contents/Resources/Current");
  fs::create_directories(src / "client.app/Contents/Empty");
  // -q is quiet, -r recursive and -y keeps links as links; run is true only when zip exits 0.
  ASSERT_TRUE(run("cd '" + src.string() + "' && zip -q -r -y '" + archive.string() + "' client.app"));

  ASSERT_TRUE(unpack().ok());
  EXPECT_EQ(read_all(target / "client.app/Contents/Resources/A/data.bin"), std::string(100000, 'x') + "end");
  EXPECT_EQ(permission_bits(target / "client.app/Contents/Resources/A/data.bin"), 0640u);
  EXPECT_EQ(permission_bits(target / "client.app/Contents/Resources/tool"), 0750u);
  ASSERT_TRUE(is_link(target / "client.app/Contents/Resources/Current"));
  EXPECT_EQ(fs::read_symlink(target / "client.app/Contents/Resources/Current"), "A");
  EXPECT_TRUE(fs::is_directory(target / "client.app/Contents/Empty"));
  // The stored 0644 became 0755, so the executable's mode is set, not copied from the archive.
  EXPECT_EQ(permission_bits(target / kExe), 0755u);

  // zip lists every directory and file: the messages are 0, every 25th and the last.
  auto messages = channel->messages();
  // Only the first message is pinned, because the total depends on how many directory entries zip
  // wrote; rfind at 0 is a starts-with test.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().rfind("{\"event\":\"extract\",\"file\":0,", 0), 0u);
}

// Messages go out for entry 0, every 25th entry and the last, each carrying the total. For 60
// entries that is 0, 25, 50 and 59; for 51 the last entry is 50, already a multiple of 25, so it
// is sent once; an empty archive sends nothing.
TEST_F(Unpacking, ProgressCadence) {
  struct Case {
    int entries;
    std::vector<int> files;
  } cases[] = {{60, {0, 25, 50, 59}}, {26, {0, 25}}, {1, {0}}, {0, {}}, {51, {0, 25, 50}}};
  std::vector<ZipSpec> specs;
  for (const auto& c : cases) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < c.entries; ++i) {
      // Cycles through directory, file and link so the cadence counts every entry kind; each link
      // points at f1.
      if (i % 3 == 0)
        entries.push_back(zip_dir("d" + std::to_string(i) + "/"));
      else if (i % 3 == 1)
        entries.push_back(zip_file("f" + std::to_string(i), "x"));
      else
        entries.push_back(zip_link("l" + std::to_string(i), "f1"));
    }
    // Each archive is named after its entry count, for example 60.zip.
    specs.push_back({dir / (std::to_string(c.entries) + ".zip"), entries});
  }
  make_zips(dir.path(), specs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A fresh channel per case so each run's messages are compared on their own.
    channel = std::make_shared<TestChannel>();
    // Every case reuses the same target, which extraction clears first, as the leftover-target
    // test below shows.
    ASSERT_TRUE(extract_game_archive(specs[i].archive, target, channel).ok()) << c.entries;
    std::vector<std::string> expected;
    for (int f : c.files) expected.push_back(extract_msg(f, c.entries));
    EXPECT_EQ(channel->messages(), expected) << c.entries;
    // Even the empty archive leaves the target as a directory.
    EXPECT_TRUE(fs::is_directory(target));
  }
}

// Records, at every message, whether each entry's file exists yet.
struct SnapshotChannel : shell::Channel {
  // Folder the names are checked under; set before extraction starts.
  fs::path target;
  std::vector<std::string> names;
  std::vector<std::string> seen;
  // Appends a colon and one digit per name, in order, so a line ending :110 means the first two
  // entries exist and the third does not.
  qb::Result<void> send(std::string json) override {
    std::string line = json + ":";
    for (const auto& n : names) line += fs::exists(fs::symlink_status(target / n)) ? "1" : "0";
    seen.push_back(line);
    return qb::fail("the page is gone");  // a failed send changes nothing
  }
};

// With 27 files, messages go for 0, 25 and 26. Each snapshot shows that the message for entry n is
// sent after entries before n are written and before n itself: at message 25, f0 to f24 exist and
// f25 and f26 do not.
TEST_F(Unpacking, MessageGoesOutBeforeItsEntryIsWritten) {
  std::vector<ZipEntry> entries;
  std::vector<std::string> names;
  for (int i = 0; i < 27; ++i) {
    names.push_back("f" + std::to_string(i));
    entries.push_back(zip_file(names.back(), "x"));
  }
  make_zip(archive, entries);
  auto snap = std::make_shared<SnapshotChannel>();
  snap->target = target;
  snap->names = names;
  ASSERT_TRUE(extract_game_archive(archive, target, snap).ok());
  // Three snapshots although every send failed: extraction neither stops nor resends after a
  // failed send.
  ASSERT_EQ(snap->seen.size(), 3u);
  EXPECT_EQ(snap->seen[0], extract_msg(0, 27) + ":" + std::string(27, '0'));
  EXPECT_EQ(snap->seen[1], extract_msg(25, 27) + ":" + std::string(25, '1') + "00");
  EXPECT_EQ(snap->seen[2], extract_msg(26, 27) + ":" + std::string(26, '1') + "0");
}

// Names that are absolute, climb above the target, hold a NUL, or pass through or land on a link
// entry are refused as unsafe paths. Dot-dot that stays inside succeeds, and clashes on disk
// surface as the system's own error text.
TEST_F(Unpacking, CraftedEntries) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: success
  } cases[] = {
      {"absolute", {zip_file("ok", "1"), zip_file("/etc/qb-x", "x")}, "unsafe path in archive: /etc/qb-x"},
      {"climbing", {zip_file("a/../../x", "x")}, "unsafe path in archive: a/../../x"},
      {"climbing at once", {zip_file("../x", "x")}, "unsafe path in archive: ../x"},
      {"climbing later", {zip_file("a/b/../../../x", "x")}, "unsafe path in archive: a/b/../../../x"},
      {"NUL in the name", {zip_file(std::string("a\0b", 3), "x")}, std::string("unsafe path in archive: a\0b", 27)},
      {"dot-dot that stays inside", {zip_file("a/../b", "B"), zip_file("./c", "C")}, ""},
      {"backslash-terminated directory", {zip_dir("w\\"), zip_file("w\\x", "x")}, ""},
      {"empty name", {{"", "x", 0100644}}, "Is a directory"},
      {"file through a link", {zip_link("l", "."), zip_file("l/f", "x")}, "unsafe path in archive: l/f"},
      {"directory through a link", {zip_link("l", "."), zip_dir("l/d/")}, "unsafe path in archive: l/d/"},
      {"file through a deeper link", {zip_dir("d/"), zip_link("d/l", "/tmp"), zip_file("d/l/x/f", "x")},
       "unsafe path in archive: d/l/x/f"},
      {"second link at a link", {zip_link("l", "a"), zip_link("l", "b")}, "unsafe path in archive: l"},
      {"file over a link", {zip_link("l", "a"), zip_file("l", "x")}, "unsafe path in archive: l"},
      {"file over a link in a known folder", {zip_file("d/a", "x"), zip_link("d/l", "a"), zip_file("d/l", "y")},
       "unsafe path in archive: d/l"},
      {"file through a link in a known folder", {zip_file("d/a", "x"), zip_link("d/l", "."), zip_file("d/l/b", "y")},
       "unsafe path in archive: d/l/b"},
      {"link over a file", {zip_file("x", "x"), zip_link("x", "a")}, "File exists"},
      {"file below a file", {zip_file("x", "x"), zip_file("x/y", "y")}, "Not a directory"},
      {"link target not UTF-8", {zip_link("l", "\xFF")}, "stream did not contain valid UTF-8"},
  };
  std::vector<ZipSpec> specs;
  // Archives are numbered by position, 0.zip, 1.zip and so on, since specs.size() is read before
  // each push.
  for (const auto& c : cases) specs.push_back({dir / (std::to_string(specs.size()) + ".zip"), c.entries});
  make_zips(dir.path(), specs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto result = extract_game_archive(specs[i].archive, target, channel);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
  // The absolute case's first entry was valid, yet its second must not reach the real path.
  EXPECT_FALSE(fs::exists("/etc/qb-x"));
}

TEST_F(Unpacking, NamesResolveInsideTheTarget) {
  make_zip(archive, {zip_file("a/../b", "B"), zip_file("./c", "C"), zip_dir("w\\"), zip_file("d//e", "E")});
  ASSERT_TRUE(unpack().ok());
  EXPECT_EQ(read_all(target / "b"), "B");
  EXPECT_EQ(read_all(target / "c"), "C");
  EXPECT_TRUE(fs::is_directory(target / "w\\"));
  EXPECT_EQ(read_all(target / "d/e"), "E");
  EXPECT_FALSE(fs::exists(target / "a"));
}

// A link to a real folder outside the target, then a file below it: the file is refused and the
// folder stays empty, so the check comes before any write through the link.
TEST_F(Unpacking, NothingIsWrittenThroughALink) {
  auto outside = dir / "outside";
  fs::create_directories(outside);
  make_zip(archive, {zip_link("l", outside.string()), zip_file("l/f", "x")});
  auto result = unpack();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "unsafe path in archive: l/f");
  EXPECT_TRUE(fs::is_empty(outside));
}

// The later duplicate wins, the setuid bit of 0104755 is dropped leaving 0755, an entry with no
// stored mode gets 0666 less the umask, and 0400 is kept as stored.
TEST_F(Unpacking, DuplicatesModesAndLinks) {
  make_zip(archive, {zip_file("f", "first"), zip_file("f", "second"), zip_file("suid", "s", 0104755),
                     {"dos", "d", std::nullopt}, zip_file("ro", "r", 0100400), zip_link("Current", "A")});
  // umask can only be read by setting it, so 022 is set and the original mask returned by the call
  // is put straight back.
  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(unpack().ok());
  EXPECT_EQ(read_all(target / "f"), "second");
  EXPECT_EQ(permission_bits(target / "suid"), 0755u);
  // With the usual 022 mask this is 0644.
  EXPECT_EQ(permission_bits(target / "dos"), 0666u & ~mask);
  EXPECT_EQ(permission_bits(target / "ro"), 0400u);
  ASSERT_TRUE(is_link(target / "Current"));
  EXPECT_EQ(fs::read_symlink(target / "Current"), "A");
}

// -0 stores the payload uncompressed, so it appears as is in the archive; changing one letter
// leaves the headers intact and only the CRC check catches it.
TEST_F(Unpacking, CorruptedChecksumFails) {
  auto src = dir / "src";
  write_file(src / "payload.txt", "the original payload, stored as is");
  ASSERT_TRUE(run("cd '" + src.string() + "' && zip -q -0 '" + archive.string() + "' payload.txt"));
  std::string bytes = read_all(archive);
  auto at = bytes.find("original");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'O';
  write_file(archive, bytes);
  auto result = unpack();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "CRC error");
}

// An encrypted entry, plain text and a missing path each yield the reader's or the system's error
// text.
TEST_F(Unpacking, ReaderErrors) {
  auto src = dir / "src";
  write_file(src / "secret.txt", "s");
  ASSERT_TRUE(run("cd '" + src.string() + "' && zip -q -P pw '" + (dir / "enc.zip").string() + "' secret.txt"));
  write_file(dir / "not.zip", "this is not a zip archive at all, just text");
  struct Case {
    fs::path archive;
    std::string error;
  } cases[] = {{dir / "enc.zip", "No password provided"},
               {dir / "not.zip", "Not a zip archive"},
               {dir / "missing.zip", "No such file or directory"}};
  for (const auto& c : cases) {
    auto result = extract_game_archive(c.archive, target, channel);
    ASSERT_FALSE(result.ok()) << c.archive;
    EXPECT_EQ(result.error(), c.error) << c.archive;
  }
}

// The archive cannot even be opened, yet the stale contents are gone and an empty target directory
// remains, so the target is cleared before the archive is read.
TEST_F(Unpacking, LeftoverTargetIsRemovedEvenWhenTheArchiveIsMissing) {
  write_file(target / "old/file", "stale");
  auto result = extract_game_archive(dir / "missing.zip", target, channel);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
}

// The executable is a link; three levels up from MacOS reaches the target root, so the file it
// points to is what gets 0755.
TEST_F(Unpacking, ExecutableLinkInsideTheTargetIsMadeRunnable) {
  make_zip(archive, {zip_file("real-exe", "#!/bin/sh\n", 0100644), zip_link(kExe, "../../../real-exe")});
  ASSERT_TRUE(unpack().ok());
  EXPECT_EQ(permission_bits(target / "real-exe"), 0755u);
}

// Whether the link is absolute or climbs five levels from MacOS to the temporary folder, the file
// outside the target keeps 0600 and extraction still succeeds.
TEST_F(Unpacking, ExecutableLinkOutsideTheTargetIsLeftAlone) {
  auto secret = dir / "private.key";
  write_file(secret, "key");
  fs::permissions(secret, fs::perms(0600));
  make_zips(dir.path(), {{dir / "abs.zip", {zip_link(kExe, secret.string())}},
                         {dir / "rel.zip", {zip_link(kExe, "../../../../../private.key")}}});
  ASSERT_TRUE(extract_game_archive(dir / "abs.zip", target, channel).ok());
  EXPECT_EQ(permission_bits(secret), 0600u);
  // Also through a link that climbs out by a relative path.
  ASSERT_TRUE(extract_game_archive(dir / "rel.zip", target, channel).ok());
  // The link itself was written; only the mode change is skipped.
  ASSERT_TRUE(fs::exists(target / kExe));
  EXPECT_EQ(permission_bits(secret), 0600u);
}

// An archive without the executable still succeeds, and other files keep their stored modes.
TEST_F(Unpacking, NoExecutableIsNoError) {
  make_zip(archive, {zip_file("readme", "r", 0100600)});
  ASSERT_TRUE(unpack().ok());
  EXPECT_EQ(permission_bits(target / "readme"), 0600u);
}

}  // namespace
}  // namespace launcher
