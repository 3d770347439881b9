// minisign public keys and signatures, verified with libsodium.
//
// Public-key file:  "untrusted comment: ..." line, then base64 of
//                   algorithm "Ed" (2 bytes) | key id (8) | Ed25519 key (32).
// Signature file:   "untrusted comment: ..." line, base64 of
//                   algorithm (2) | key id (8) | signature (64),
//                   "trusted comment: ..." line, base64 of the global signature (64)
//                   over the signature and the trusted comment's text.
// Algorithm "Ed" signs the file's bytes; "ED" signs their BLAKE2b-512 hash.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a public-key file (comment line and key line).
  static qb::Result<PublicKey> parse(std::string_view file_text);
  // The base64 of such a file's text, as the configuration holds it.
  static qb::Result<PublicKey> from_base64(std::string_view base64_file);
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a .minisig file.
  static qb::Result<Signature> parse(std::string_view file_text);
  static qb::Result<Signature> from_base64(std::string_view base64_file);
};

// Succeeds only when the key ids match and both the signature over `data`
// and the global signature over the trusted comment verify.
qb::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The key id as minisign prints it: upper-case hex of the little-endian
// number, without leading zeros.
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace updater::minisign
