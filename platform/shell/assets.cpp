/*
 * Returns the embedded page files as plain bytes. get finds the stored brotli stream for a key,
 * and brotli_decompress decodes it in 64 KiB output chunks, appending each one until the decoder
 * stops asking for more room. A missing key or a failed decode gives nullopt.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  auto it = files.find(key);
  if (it == files.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[64 * 1024];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated stream ends the loop with NEEDS_MORE_INPUT, which also lands here as a failure.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace shell
