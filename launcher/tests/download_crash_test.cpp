/*
 * Runs the download driver program as a child process and kills it with SIGKILL once its part file
 * has grown past a set size. This happens twice, then a third run is left to finish, and its
 * archive must equal the bytes nginx served. The server's request log then shows that each run
 * asked for the range starting at the part file's size when that run began. The last run was
 * therefore sent only the rest: a resume rather than a fresh download.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/nginx_server.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::NginxServer;
using testsupport::TempDir;
using testsupport::TestCa;

// The child discards its standard output and execs the driver with the URL, the archive path and
// the test CA certificate. Exit status 127 means the exec itself failed.
pid_t start_driver(const std::string& url, const std::filesystem::path& archive) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(QB_DOWNLOAD_DRIVER, QB_DOWNLOAD_DRIVER, url.c_str(), archive.c_str(), TestCa::get().ca_cert.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// A missing part file counts as size 0, which is what the first run sees before the driver has
// created it.
std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(DownloadCrash, KilledMidDownloadThenRunAgainGivesTheSameArchive) {
  // Slow enough to be caught in the middle, twice.
  NginxServer nginx("limit_rate 8m;");
  std::string content = qb::testing::random_bytes(4 << 20, 11);
  nginx.put("/a.zip", content);
  TempDir dir;
  auto archive = dir / "1.0-darwin.zip";
  auto part = dir / "1.0-darwin.zip.part";
  std::string url = "https://" + nginx.host() + "/a.zip";
  TestCa::get();  // made before the fork

  // The thresholds are 1 MiB and then 2.5 MiB (5 << 19) within the 4 MiB body. The second lies
  // beyond what the first kill can have left, so the second run has to grow the part file further.
  std::uintmax_t kill_at[] = {1 << 20, 5 << 19};
  std::vector<std::uintmax_t> part_size_at_start;
  for (auto at : kill_at) {
    std::uintmax_t before = size_or_zero(part);
    part_size_at_start.push_back(before);
    pid_t pid = start_driver(url, archive);
    // The 20 s deadline bounds the poll if the driver never writes. The WIFSIGNALED check below
    // catches a driver that finished on its own before the kill.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (size_or_zero(part) < at && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it could be killed";
    std::uintmax_t after = size_or_zero(part);
    EXPECT_GT(after, before);
    EXPECT_LT(after, content.size());
    EXPECT_FALSE(std::filesystem::exists(archive));
  }

  const std::uintmax_t resumed_from = size_or_zero(part);
  part_size_at_start.push_back(resumed_from);
  pid_t pid = start_driver(url, archive);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string got = qb::testing::read_all(archive);
  EXPECT_TRUE(got == content) << "sizes " << got.size() << " and " << content.size();
  EXPECT_FALSE(std::filesystem::exists(part));

  // Each run after a kill asked for the rest from the part file's size, and
  // the last one was sent only that rest: a resume, not a fresh download.
  auto served = nginx.served();
  ASSERT_EQ(served.size(), 3u);
  for (std::size_t run = 0; run < 3; ++run) {
    auto size = part_size_at_start[run];
    // A run that starts with no part file sends no Range header, which the server log records as
    // "-" and answers with 200. The other runs expect "bytes=N-" and a 206.
    std::string range = size == 0 ? "-" : "bytes=" + std::to_string(size) + "-";
    // nginx logs a killed request whenever it notices, so look it up by its range.
    auto it = std::find_if(served.begin(), served.end(), [&](const auto& s) { return s.range == range; });
    ASSERT_NE(it, served.end()) << "no request with range " << range;
    EXPECT_EQ(it->status, size == 0 ? 200 : 206) << range;
  }
  ASSERT_GT(resumed_from, 0u);
  EXPECT_EQ(served.back().range, "bytes=" + std::to_string(resumed_from) + "-");
  EXPECT_EQ(served.back().body_bytes, content.size() - resumed_from);
}

}  // namespace
}  // namespace launcher
