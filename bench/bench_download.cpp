// Download throughput of the install's download against the curl command
// line, both fetching the same 1 GiB file from the same loopback nginx over
// HTTPS into files on the same disk. Prints both rates and their ratio.
//   bench_download [SIZE_MIB] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "game/download.hpp"
#include "support/nginx_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts and drops every progress message, so the launcher's download reports to nobody while it
// is timed.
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
  // MiB to bytes: the default of 1024 gives 1073741824, the exact size each download must reach to
  // count.
  std::uint64_t bytes = static_cast<std::uint64_t>(mib) << 20;

  testsupport::NginxServer nginx;
  testsupport::TempDir out;
  {
    // Random content, so nothing on the way can take a shortcut.
    std::string block = qb::testing::random_bytes(1 << 20, 5);
    std::filesystem::create_directories(nginx.root());
    std::ofstream file(nginx.root() / "big.zip", std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      // Flipping one byte per MiB makes each written block differ from the one before it.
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

  // Times curl from launch to exit, process start included; returns -1 on a non-zero exit or a
  // wrong size.
  auto run_curl = [&]() -> double {
    auto curl_file = out / "curl.zip";
    std::string command = "curl -s -S -f -o " + curl_file.string() + " --cacert " + ca.ca_cert.string() + " " + url;
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    double s = seconds_since(start);
    bool complete = std::filesystem::file_size(curl_file) == bytes;
    std::filesystem::remove(curl_file);
    return complete ? s : -1;
  };
  // The archive is removed after each run, because download_game_archive returns at once when it
  // already exists.
  auto run_ours = [&]() -> double {
    auto archive = out / "1.0-darwin.zip";
    NullChannel channel;
    auto start = Clock::now();
    auto error = launcher::download_game_archive(url, archive, **client, channel);
    double s = seconds_since(start);
    if (error) std::fprintf(stderr, "download failed: %s\n", error->to_json().c_str());
    bool complete = !error && std::filesystem::file_size(archive) == bytes;
    std::filesystem::remove(archive);
    return complete ? s : -1;
  };

  // Paired rounds, alternating which goes first; the median of the per-round
  // ratios resists the drift of a shared machine.
  std::vector<double> ratios;
  double total_curl = 0, total_ours = 0;
  for (int round = 0; round < rounds; ++round) {
    double curl_s, ours_s;
    // Even rounds run curl first and odd rounds the launcher first, so the effect of going first
    // falls on each in turn.
    if (round % 2 == 0) {
      curl_s = run_curl();
      ours_s = run_ours();
    } else {
      ours_s = run_ours();
      curl_s = run_curl();
    }
    if (curl_s < 0 || ours_s < 0) {
      std::fprintf(stderr, "a download failed\n");
      return 1;
    }
    total_curl += curl_s;
    total_ours += ours_s;
    // A ratio above 1 means the launcher was faster: curl at 10 s against the launcher at 8 s
    // gives 1.25.
    ratios.push_back(curl_s / ours_s);
    std::printf("round %d: curl %.1f MiB/s, launcher %.1f MiB/s, ratio %.3f\n", round + 1, mib / curl_s,
                mib / ours_s, curl_s / ours_s);
  }
  std::sort(ratios.begin(), ratios.end());
  // The middle ratio for an odd count, else the mean of the middle two, e.g. 0.9, 1.0, 1.1, 1.2
  // gives 1.05.
  double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                    : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  // The means are total MiB over total seconds, e.g. 1024 MiB times 3 rounds in 12 s is 256 MiB/s.
  std::printf("download %zu MiB over loopback HTTPS, %d rounds: curl %.1f MiB/s, launcher %.1f MiB/s (means); "
              "median ratio launcher/curl %.3f (target >= 0.95)\n",
              mib, rounds, mib * rounds / total_curl, mib * rounds / total_ours, median);
  return 0;
}
