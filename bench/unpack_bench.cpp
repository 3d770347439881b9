// Unpacks one archive with the launcher's own unpacking and prints the wall
// time and the process's peak resident memory as one JSON line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "game/extract.hpp"

namespace {

struct CountingChannel : shell::Channel {
  std::size_t messages = 0;
  qb::Result<void> send(std::string) override {
    ++messages;
    return qb::success();
  }
};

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
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"seconds\":%.3f,\"max_rss_kib\":%ld,\"messages\":%zu}\n", seconds, usage.ru_maxrss,
              channel->messages);
  return 0;
}
