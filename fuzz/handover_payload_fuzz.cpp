// The single-instance handover message reader: accepted messages encode back
// to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "single_instance/handover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  if (auto message = single_instance::decode_payload(payload)) {
    if (single_instance::encode_payload(*message) != payload) std::abort();
  }
  return 0;
}
