/*
 * Tests install_package, which takes the bytes of a gzip tar and replaces an installed launcher
 * file with the single executable inside. The fixture puts an old launcher with mode 0755 alone in
 * a bin folder of a temporary directory; after each refused package, expect_untouched checks that
 * the old content is still there and nothing else was added. Archives that tar will not produce
 * come from python_tars in one python3 run, and plain tar builds the others. running_executable is
 * checked against this test binary.
 */
#include "updater/package_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/update_host.hpp"

namespace updater {
namespace {

using namespace qb::testing;

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct PackageInstall : ::testing::Test {
  PackageInstall() {
    fs::create_directories(install_dir);
    write_file(target, "old launcher");
    fs::permissions(target, fs::perms(0755));
  }
  // The installed folder holds only the target, unchanged.
  void expect_untouched(const std::string& what) {
    EXPECT_EQ(read_file(target), "old launcher") << what;
    // Counting entries catches temporary files a failed install might leave; the only entry
    // allowed is the target itself.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(install_dir)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << what << ": a temporary file was left behind";
  }
  // Gzip tars made by Python's tarfile, for entries that tar itself will not
  // make from a folder (absolute and climbing names, links by name); one
  // archive per entry list, all made by one run of python3.
  std::vector<std::string> python_tars(const std::vector<std::string>& entry_lists) {
    // Each entry list becomes the body of a function entriesN that calls add; add writes a regular
    // file holding new by default, or a header of another type with size 0 and the given link
    // name.
    std::string code =
        "import io, sys, tarfile\n"
        "def make(path, entries):\n"
        "    t = tarfile.open(path, 'w:gz', format=tarfile.GNU_FORMAT)\n"
        "    def add(name, data=b'new', type=tarfile.REGTYPE, link=''):\n"
        "        i = tarfile.TarInfo(name); i.type = type; i.linkname = link; i.mode = 0o755\n"
        "        i.size = len(data) if type == tarfile.REGTYPE else 0\n"
        "        t.addfile(i, io.BytesIO(data) if type == tarfile.REGTYPE else None)\n"
        "    entries(add)\n"
        "    t.close()\n";
    for (std::size_t i = 0; i < entry_lists.size(); ++i) {
      code += "def entries" + std::to_string(i) + "(add):\n";
      std::istringstream lines(entry_lists[i]);
      // Each line is indented four spaces into the function body, so an entry list must be valid
      // Python statements, such as pass for an empty archive.
      for (std::string line; std::getline(lines, line);) code += "    " + line + "\n";
      // Archive i is written as crafted<i>.tar.gz in the temporary folder and read back below in
      // the same order.
      code += "make(sys.argv[1] + '/crafted" + std::to_string(i) + ".tar.gz', entries" + std::to_string(i) + ")\n";
    }
    fs::path script = dir / "make.py";
    write_file(script, code);
    run("python3 " + quote(script) + " " + quote(dir.path()));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < entry_lists.size(); ++i)
      out.push_back(read_file(dir / ("crafted" + std::to_string(i) + ".tar.gz")));
    return out;
  }
  TempDir dir;
  fs::path install_dir = dir / "bin";
  fs::path target = install_dir / "quillbay-launcher";
};

TEST_F(PackageInstall, TheExecutableReplacesTheTargetAndIsExecutable) {
  std::string content = "#!/bin/sh\necho new launcher\n" + std::string(200000, '#');
  std::string package = make_package(dir.path(), content);
  // The old target is made 0600 first, so the 0755 checked below cannot be left over from it.
  fs::permissions(target, fs::perms(0600));
  auto done = install_package(bytes(package), target);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(target), content);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 07777 keeps permission, setuid, setgid and sticky bits and drops the file type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // One entry: the new file took the target's place without leaving a temporary copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir), fs::directory_iterator()), 1);
}

TEST_F(PackageInstall, ATopFolderEntryMayComeWithIt) {
  // `tar -C dir -czf out .` writes "./" and "./quillbay-launcher".
  fs::path src = dir / "src";
  fs::create_directories(src);
  write_file(src / "quillbay-launcher", "new launcher");
  fs::path out = dir / "dot.tar.gz";
  run("tar -C " + quote(src) + " -czf " + quote(out) + " .");
  auto done = install_package(bytes(read_file(out)), target);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(target), "new launcher");
}

TEST_F(PackageInstall, AnythingElseIsRefusedAndTheTargetStaysAsItWas) {
  // Each archive breaks one rule: besides a top ./ folder, the only entry allowed is a single
  // regular file with a plain relative name exactly like the target's. Even a good file is refused
  // when a link of that name comes first, when it repeats, or when it is written
  // ./quillbay-launcher/.
  struct Case {
    const char* what;
    std::string entries;
  } cases[] = {
      {"absolute name", "add('/quillbay-launcher')"},
      {"climbing name", "add('../quillbay-launcher')"},
      {"climbing inside", "add('x/../../quillbay-launcher')"},
      {"symbolic link", "add('quillbay-launcher', type=tarfile.SYMTYPE, link='/bin/sh')"},
      {"link first, then the file",
       "add('quillbay-launcher', type=tarfile.SYMTYPE, link='elsewhere')\nadd('quillbay-launcher')"},
      {"hard link", "add('quillbay-launcher', type=tarfile.LNKTYPE, link='/bin/sh')"},
      {"another file besides", "add('quillbay-launcher')\nadd('README')"},
      {"the file twice", "add('quillbay-launcher')\nadd('quillbay-launcher')"},
      {"in a subfolder", "add('bin', type=tarfile.DIRTYPE)\nadd('bin/quillbay-launcher')"},
      {"a folder of that name", "add('quillbay-launcher', type=tarfile.DIRTYPE)"},
      {"a device", "add('quillbay-launcher', type=tarfile.CHRTYPE)"},
      {"a fifo", "add('quillbay-launcher', type=tarfile.FIFOTYPE)"},
      {"another name", "add('launcher')"},
      {"empty archive", "pass"},
      {"a good entry named oddly", "add('./quillbay-launcher/')"},
  };
  // All archives are made in one python_tars call, so packages[i] belongs to cases[i].
  std::vector<std::string> entry_lists;
  for (const auto& c : cases) entry_lists.push_back(c.entries);
  auto packages = python_tars(entry_lists);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto done = install_package(bytes(packages[i]), target);
    EXPECT_FALSE(done) << cases[i].what;
    expect_untouched(cases[i].what);
  }
}

TEST_F(PackageInstall, APackageThatIsNotAGzipTarIsRefused) {
  std::string good = make_package(dir.path(), "new launcher");
  fs::path src = dir / "package-src";
  fs::path plain = dir / "plain.tar";
  // tar reads quillbay-launcher from package-src; this test does not create it, so it has to exist
  // after make_package.
  run("tar -C " + quote(src) + " -cf " + quote(plain) + " quillbay-launcher");
  // A plain tar lacks the gzip layer and half of a good package ends mid-stream; each must be
  // refused before the target is touched.
  struct Case {
    const char* what;
    std::string package;
  } cases[] = {
      {"plain tar", read_file(plain)},
      {"garbage", "this is not an archive"},
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
  };
  for (const auto& c : cases) {
    auto done = install_package(bytes(c.package), target);
    EXPECT_FALSE(done) << c.what;
    expect_untouched(c.what);
  }
}

TEST_F(PackageInstall, ATargetFolderThatIsGoneFailsWithAText) {
  // The target's folder does not exist; the error must name it, and the real install folder stays
  // as it was.
  auto done = install_package(bytes(make_package(dir.path(), "new launcher")), dir / "gone" / "quillbay-launcher");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("gone"), std::string::npos) << done.error();
  expect_untouched("other folder");
}

TEST(RunningExecutable, IsThisTestProgram) {
  // Called with no arguments, it must find this test binary, which is built under the name
  // platform_tests.
  auto self = running_executable({});
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(self->filename(), "platform_tests");
  EXPECT_TRUE(fs::is_regular_file(*self));
}

}  // namespace
}  // namespace updater
