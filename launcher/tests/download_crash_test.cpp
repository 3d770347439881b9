#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "support/nginx_server.hpp"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::NginxServer;
using testsupport::TempDir;
using testsupport::TestCa;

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

std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(DownloadCrash, KilledMidDownloadThenRunAgainGivesTheSameArchive) {
  // Slow enough to be caught in the middle, twice.
  NginxServer nginx("limit_rate 8m;");
  std::string content(4 << 20, '\0');
  std::mt19937_64 gen(11);
  for (std::size_t i = 0; i < content.size(); i += 8) {
    std::uint64_t word = gen();
    std::memcpy(content.data() + i, &word, 8);
  }
  nginx.put("/a.zip", content);
  TempDir dir;
  auto archive = dir / "1.0-darwin.zip";
  auto part = dir / "1.0-darwin.zip.part";
  std::string url = "https://" + nginx.host() + "/a.zip";
  TestCa::get();  // made before the fork

  std::uintmax_t kill_at[] = {1 << 20, 5 << 19};
  for (auto at : kill_at) {
    std::uintmax_t before = size_or_zero(part);
    pid_t pid = start_driver(url, archive);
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

  pid_t pid = start_driver(url, archive);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(archive, std::ios::binary);
  std::string got(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(got == content) << "sizes " << got.size() << " and " << content.size();
  EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
}  // namespace launcher
