// Download throughput of the install's download against the curl command
// line, both fetching the same 1 GiB file from the same loopback nginx over
// HTTPS into files on the same disk. Prints both rates and their ratio.
//   bench_download [SIZE_MIB] [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "game/download.hpp"
#include "support/nginx_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class NullChannel : public shell::Channel {
 public:
  shell::Result<void> send(std::string) override { return qb::success(); }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::uint64_t bytes = static_cast<std::uint64_t>(mib) << 20;

  testsupport::NginxServer nginx;
  testsupport::TempDir out;
  {
    // Random content, so nothing on the way can take a shortcut.
    std::string block(1 << 20, '\0');
    std::mt19937_64 gen(5);
    for (std::size_t i = 0; i < block.size(); i += 8) {
      std::uint64_t w = gen();
      std::memcpy(block.data() + i, &w, 8);
    }
    std::filesystem::create_directories(nginx.root());
    std::ofstream file(nginx.root() / "big.zip", std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      block[i % block.size()] ^= 0x5a;
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const auto& ca = testsupport::TestCa::get();
  std::string url = "https://" + nginx.host() + "/big.zip";
  auto client = launcher::HttpClient::create({nginx.host(), nginx.host(), ca.ca_cert.string()});
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }

  double best_curl = 1e9, best_ours = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto curl_file = out / "curl.zip";
    std::string command = "curl -s -S -f -o " + curl_file.string() + " --cacert " + ca.ca_cert.string() + " " + url;
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    double curl_s = seconds_since(start);
    if (std::filesystem::file_size(curl_file) != bytes) return 1;
    std::filesystem::remove(curl_file);

    auto archive = out / "1.0-darwin.zip";
    NullChannel channel;
    start = Clock::now();
    auto error = launcher::download_game_archive(url, archive, **client, channel);
    double ours_s = seconds_since(start);
    if (error) {
      std::fprintf(stderr, "download failed: %s\n", error->to_json().c_str());
      return 1;
    }
    if (std::filesystem::file_size(archive) != bytes) return 1;
    std::filesystem::remove(archive);

    std::printf("round %d: curl %.1f MiB/s, launcher %.1f MiB/s\n", round + 1, mib / curl_s, mib / ours_s);
    best_curl = std::min(best_curl, curl_s);
    best_ours = std::min(best_ours, ours_s);
  }
  std::printf("download %zu MiB over loopback HTTPS (best of %d): curl %.1f MiB/s, launcher %.1f MiB/s, "
              "ratio %.3f (target >= 0.95)\n",
              mib, rounds, mib / best_curl, mib / best_ours, best_curl / best_ours);
  return 0;
}
