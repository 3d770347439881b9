/*
 * Tests prepare_downloads, which makes the downloads folder and deletes from it every entry that
 * isn't a folder and doesn't belong to the given version. It also tests archive_path, which names
 * the archive by the version. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "game/downloads_dir.hpp"
#include "support/test_ca.hpp"

namespace launcher {
namespace {

using testsupport::TempDir;

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(Downloads, OtherVersionsAreDeletedByPrefixAndFoldersStay) {
  TempDir dir;
  auto downloads = dir / "downloads";
  std::filesystem::create_directories(downloads / "old");
  std::filesystem::create_directories(downloads / "1.1-folder");
  // Only names starting with exactly "1.1-" survive, so "1.1.5-darwin.zip", "1.1",
  // "1.1_darwin.zip" and the one with leading bytes go, while "1.1-" and "1.1-x" stay. Folders
  // stay whatever their names.
  for (const char* name : {"1.0-darwin.zip", "1.1-darwin.zip.part", "1.1-darwin.zip", "notes.txt", "1.1.5-darwin.zip",
                           "1.1", "1.1-", "1.1_darwin.zip", "1.1-x", "\xff\xfe-1.1-darwin.zip"})
    std::ofstream(downloads / name) << "x";
  // A link to a folder is not itself a folder, so it is deleted with the other files.
  std::filesystem::create_symlink(downloads / "old", downloads / "link-to-folder");

  ASSERT_EQ(prepare_downloads(downloads, "1.1"), std::nullopt);
  EXPECT_EQ(names_in(downloads),
            (std::set<std::string>{"old", "1.1-folder", "1.1-darwin.zip.part", "1.1-darwin.zip", "1.1-", "1.1-x"}));
  EXPECT_TRUE(std::filesystem::is_directory(downloads / "old"));  // the link went, not its target
}

TEST(Downloads, ThePrefixIsCaseSensitive) {
  TempDir dir;
  std::filesystem::create_directories(dir / "downloads");
  std::ofstream(dir / "downloads" / "v1-darwin.zip") << "x";
  std::ofstream(dir / "downloads" / "V1-darwin.zip") << "x";
  ASSERT_EQ(prepare_downloads(dir / "downloads", "V1"), std::nullopt);
  EXPECT_EQ(names_in(dir / "downloads"), (std::set<std::string>{"V1-darwin.zip"}));
}

TEST(Downloads, TheFolderIsMadeWithItsParentsUnderTheUmask) {
  TempDir dir;
  auto downloads = dir / "data" / "more" / "downloads";
  // With umask 027 new folders come out as 0750, both the last folder and the parents made on the
  // way to it.
  mode_t old = umask(027);
  auto error = prepare_downloads(downloads, "1.0");
  umask(old);
  ASSERT_EQ(error, std::nullopt);
  struct stat st {};
  ASSERT_EQ(stat(downloads.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((dir / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Downloads, AFolderThatCannotBeMadeIsAnInstallError) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The path either is an existing file or lies under one. Both give an install error that names
  // the path, and the file itself is kept.
  for (auto downloads : {dir / "file", dir / "file" / "downloads"}) {
    auto error = prepare_downloads(downloads, "1.0");
    ASSERT_TRUE(error) << downloads;
    EXPECT_EQ(error->kind, PlayErrorKind::install);
    EXPECT_NE(error->message.find(downloads.string()), std::string::npos) << error->message;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));
}

TEST(Downloads, TheArchiveIsNamedByTheVersion) {
  // The version and "-darwin.zip" are joined as they stand, with no change to the version's
  // characters.
  EXPECT_EQ(archive_path("/d/downloads", "0.9_rc-2"), std::filesystem::path("/d/downloads/0.9_rc-2-darwin.zip"));
}

}  // namespace
}  // namespace launcher
