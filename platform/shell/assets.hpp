// The page's files as compiled into the program (made by tools/pack_assets).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedAssets {
  // Key ("/" + path under the page folder) -> brotli stream of the file.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  // "'sha256-<base64>'" of every script file.
  std::vector<std::string> script_hashes;
  // HTML page key -> hashes of its inline scripts.
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;

  // The decompressed bytes stored under `key`, if any.
  std::optional<std::string> get(std::string_view key) const;
};

// Brotli-decompresses one stored stream; nullopt when it is not a valid stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace shell
