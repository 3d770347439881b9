// The reader of "deep-link://new-url" payloads, and the play-link check on
// whatever it accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game/play_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  if (auto urls = launcher::read_link_notification(payload)) {
    for (const auto& u : *urls) {
      if (auto token = launcher::play_token(u)) {
        if (token->empty() || token->size() > 256) std::abort();
      }
    }
  }
  return 0;
}
