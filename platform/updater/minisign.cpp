/*
 * Parses minisign public-key and signature files and checks a package against them with libsodium.
 * Both parsers split the text into lines, strictly decode the base64 lines and copy byte ranges at
 * fixed offsets into fixed-size arrays. The from_base64 forms first decode a whole file from
 * base64, then parse its text. verify takes a parsed key and signature. It compares their key ids,
 * checks the Ed25519 signature over the data or over its hash, then checks the global signature
 * that binds the trusted comment.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 0 when it first succeeds and 1 when already initialised, so both count as
// ready. The function-local static runs it only once.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64 (padding required, nothing ignored).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Every 4 base64 characters give at most 3 bytes, so this size bounds the output; length
  // receives the real count.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and end must reach the end of the input, so any stray or trailing
  // character fails the decode.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines without their line ends; trailing empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Accepts CRLF line ends as well as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Only trailing empty lines were dropped, so an empty line between others still counts and fails
  // the parsers' exact line counts.
  return lines;
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  // Walks from the last byte to the first, printing the 8 bytes as a little-endian number. For
  // example, a first byte of 0x1A with the rest zero gives "000000000000001A".
  for (std::size_t i = key_id.size(); i-- > 0;) {
    hex += digits[key_id[i] >> 4];
    hex += digits[key_id[i] & 15];
  }
  // Like minisign itself, without leading zeros.
  std::size_t first = hex.find_first_not_of('0');
  // Strips the leading zeros, so that example becomes "1A".
  return first == std::string::npos ? "0" : hex.substr(first);
}

qb::Result<PublicKey> PublicKey::parse(std::string_view file_text) {
  auto lines = split_lines(file_text);
  // Requires exactly two lines; the comment line must start with "untrusted comment: ", and its
  // text is not used.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return qb::fail("invalid public key: expected an untrusted comment line and a key line");
  auto raw = decode_base64(lines[1]);
  if (!raw) return qb::fail("invalid public key: the key line is not valid base64");
  // 42 = 2 algorithm bytes + 8 key-id bytes + 32 key bytes, so the id and the key are copied from
  // offsets 2 and 10.
  if (raw->size() != 42) return qb::fail("invalid public key: the key line has the wrong length");
  if (std::memcmp(raw->data(), "Ed", 2) != 0) return qb::fail("invalid public key: unsupported algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// The configured key is the whole file in base64, so its text is decoded here and its key line is
// decoded again in parse.
qb::Result<PublicKey> PublicKey::from_base64(std::string_view base64_file) {
  auto text = decode_base64(base64_file);
  if (!text) return qb::fail("invalid public key: the configured key is not valid base64");
  return parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

qb::Result<Signature> Signature::parse(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return qb::fail(
        "invalid signature: expected an untrusted comment, a signature, a trusted comment and a "
        "global signature");
  Signature sig;
  auto raw = decode_base64(lines[1]);
  if (!raw) return qb::fail("invalid signature: the signature line is not valid base64");
  // 74 = 2 algorithm bytes + 8 key-id bytes + 64 signature bytes.
  if (raw->size() != 74) return qb::fail("invalid signature: the signature line has the wrong length");
  // "ED" marks a signature over the BLAKE2b hash and "Ed" one over the raw bytes; any other
  // algorithm is refused.
  if (std::memcmp(raw->data(), "ED", 2) == 0)
    sig.prehashed = true;
  else if (std::memcmp(raw->data(), "Ed", 2) != 0)
    return qb::fail("invalid signature: unsupported algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Keeps only the text after the prefix, because the global signature covers exactly that text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return qb::fail("invalid signature: the global signature is not valid base64");
  if (global->size() != 64) return qb::fail("invalid signature: the global signature has the wrong length");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

qb::Result<Signature> Signature::from_base64(std::string_view base64_file) {
  auto text = decode_base64(base64_file);
  if (!text) return qb::fail("invalid signature: the signature is not valid base64");
  return parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

qb::Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return qb::fail("the signature library could not be initialised");
  // Checked first, so a package signed with another key gets a message naming both ids rather than
  // a bare mismatch.
  if (sig.key_id != key.key_id)
    return qb::fail("the signature was made with key " + key_id_hex(sig.key_id) + ", not with the trusted key " +
                    key_id_hex(key.key_id));

  int rc;
  if (sig.prehashed) {
    // crypto_generichash is BLAKE2b. With no key and a 64-byte output, it gives the BLAKE2b-512
    // digest that a prehashed signature signs.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return qb::fail("the signature does not match the package");

  // The global message is the 64 signature bytes followed by the trusted comment's text. Changing
  // the comment, or pairing it with another valid signature, therefore fails here even after the
  // first check passed.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return qb::fail("the signature's trusted comment does not verify");
  return qb::success();
}

}  // namespace updater::minisign
