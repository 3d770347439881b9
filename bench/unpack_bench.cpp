// Unpacks one archive with the launcher's own unpacking and prints the wall
// time and the process's peak resident memory as one JSON line.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "game/extract.hpp"

namespace {

struct CountingChannel : shell::Channel {
  std::size_t messages = 0;
  qb::Result<void> send(std::string) override {
    ++messages;
    return qb::success();
  }
};

// The peak resident memory of this program's own image, in KiB. (The
// rusage figure would carry over the starting process's peak across exec.)
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE TARGET\n", argv[0]);
    return 2;
  }
  auto channel = std::make_shared<CountingChannel>();
  auto start = std::chrono::steady_clock::now();
  auto result = launcher::extract_game_archive(argv[1], argv[2], channel);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "unpacking failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("{\"seconds\":%.3f,\"max_rss_kib\":%ld,\"messages\":%zu}\n", seconds, peak_rss_kib(),
              channel->messages);
  return 0;
}
