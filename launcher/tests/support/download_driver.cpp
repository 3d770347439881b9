// Runs one archive download without a window, printing each progress
// message on its own line: download_driver URL ARCHIVE CA_FILE [STALL_MS].
// Exit status 0 on success, 1 with the error's JSON on standard error.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "game/download.hpp"

namespace {

class PrintingChannel : public shell::Channel {
 public:
  shell::Result<void> send(std::string json_text) override {
    std::cout << json_text << std::endl;
    return qb::success();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: download_driver URL ARCHIVE CA_FILE [STALL_MS]\n";
    return 2;
  }
  auto client = launcher::HttpClient::create({"", "", argv[3]});
  if (!client) {
    std::cerr << client.error() << "\n";
    return 2;
  }
  std::chrono::milliseconds stall = launcher::kDownloadStallLimit;
  if (argc > 4) stall = std::chrono::milliseconds(std::atol(argv[4]));
  PrintingChannel channel;
  auto error = launcher::download_game_archive(argv[1], argv[2], **client, channel, stall);
  if (error) {
    std::cerr << error->to_json() << "\n";
    return 1;
  }
  return 0;
}
