/*
 * Tests minisign public key and signature parsing, and verify, against keys and signatures made by
 * the update_host helpers. The fixture makes two keys, release and other, in a temporary folder,
 * plus a package file of a little over 3000 bytes. One test checks that prehashed and legacy
 * signatures from the release key verify; another feeds altered signatures and data and expects
 * each to fail at parsing or at verify; a third checks that malformed public keys are refused.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "support/update_host.hpp"

namespace updater::minisign {
namespace {

using namespace qb::testing;

// Views the string's bytes without copying, so the span is valid only while s lives.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Replaces line `index` (from 0) of a text file.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // at throws if the text has fewer than index + 1 lines.
  lines.at(index) = line;
  std::string out;
  // Every line, the last included, comes back ending in a newline, whatever the input's ending.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Minisign : ::testing::Test {
  Minisign() {
    key = make_minisign_key(dir.path(), "release");
    other = make_minisign_key(dir.path(), "other");
    package_path = dir / "package.tar.gz";
    package = "a launcher package\n" + std::string(3000, 'x');
    write_file(package_path, package);
  }
  TempDir dir;
  MinisignKey key, other;
  fs::path package_path;
  std::string package;
};

TEST_F(Minisign, RealSignaturesOfBothKindsVerify) {
  auto pk = PublicKey::parse(key.public_text);
  ASSERT_TRUE(pk) << pk.error();
  // The key id as minisign prints it in the public key's comment.
  EXPECT_NE(key.public_text.find("minisign public key " + key_id_hex(pk->key_id)), std::string::npos);
  // The base64 form of the key file must yield the same key bytes as parsing its text.
  auto from_config = PublicKey::from_base64(key.public_base64);
  ASSERT_TRUE(from_config) << from_config.error();
  EXPECT_EQ(from_config->key, pk->key);

  for (auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    std::string text = minisign_sign(key, package_path, kind, "timestamp:1 file:package.tar.gz");
    // from_base64 takes the whole signature file base64-encoded; prehashed must match the kind
    // asked for, and the trusted comment comes back without its prefix.
    auto sig = Signature::from_base64(base64(text));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, kind == SignatureKind::prehashed);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:package.tar.gz");
    auto verified = verify(*pk, *sig, bytes(package));
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(Minisign, NothingElseVerifies) {
  auto pk = PublicKey::parse(key.public_text);
  ASSERT_TRUE(pk);
  for (auto kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
    const std::string good = minisign_sign(key, package_path, kind);
    const std::string foreign = minisign_sign(other, package_path, kind);
    std::string changed_package = package;
    changed_package[100] ^= 1;

    // Signature lines with the first signature made by the other key but the
    // release key's id: only the cryptography can tell.
    std::string foreign_with_our_id = foreign;
    {
      auto f = Signature::parse(foreign);
      ASSERT_TRUE(f);
      // The second line of the good file holds the base64 signature: two algorithm bytes, the
      // eight-byte key id and 64 signature bytes, 74 bytes in all.
      std::string sig_line = good.substr(good.find('\n') + 1);
      sig_line = sig_line.substr(0, sig_line.find('\n'));
      std::string raw(74, '\0');
      std::size_t len = 0;
      ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig_line.data(),
                                  sig_line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
                0);
      // Keeps the release key's algorithm and id in the first ten bytes and copies in the other
      // key's signature bytes.
      std::memcpy(raw.data() + 10, f->signature.data(), 64);
      foreign_with_our_id = with_line(good, 1, base64(raw));
    }

    // Each case must fail either in from_base64 or in verify: a changed trusted comment breaks the
    // global signature over it, cutting after two lines drops the trusted comment and global
    // signature, and dropping the first base64 character shifts every later one.
    struct Case {
      const char* what;
      std::string signature_base64;
      std::string data;
    } cases[] = {
        {"package changed by one byte", base64(good), changed_package},
        {"signature from another key", base64(foreign), package},
        {"another key's signature under our key id", base64(foreign_with_our_id), package},
        {"changed trusted comment", base64(with_line(good, 2, "trusted comment: something else")), package},
        {"truncated signature", base64(good.substr(0, good.size() - 30)), package},
        {"signature cut after two lines", base64(good.substr(0, good.find('\n', good.find('\n') + 1))), package},
        {"bad base64", base64(good).substr(1), package},
        {"base64 with a stray character", "*" + base64(good), package},
        {"empty", "", package},
    };
    for (const auto& c : cases) {
      auto sig = Signature::from_base64(c.signature_base64);
      // verify runs only when parsing succeeded; a rejection at either step counts.
      bool ok = sig && verify(*pk, *sig, bytes(c.data));
      EXPECT_FALSE(ok) << c.what;
    }
  }
}

TEST_F(Minisign, MalformedPublicKeysAreRejected) {
  // The second line of the public key file is its base64 key line.
  std::string key_line = key.public_text.substr(key.public_text.find('\n') + 1);
  key_line = key_line.substr(0, key_line.find('\n'));
  struct Case {
    const char* what;
    std::string base64_file;
  } cases[] = {
      {"not base64", "not base64!"},
      {"key line only", base64(key_line + "\n")},
      {"no comment prefix", base64("comment\n" + key_line + "\n")},
      {"key line cut", base64("untrusted comment: x\n" + key_line.substr(0, 40) + "\n")},
      {"key line not base64", base64("untrusted comment: x\n" + key_line.substr(1) + "\n")},
      {"three lines", base64(key.public_text + key_line + "\n")},
      {"empty", ""},
  };
  // A valid key file needs exactly two lines, the first starting with the untrusted comment prefix
  // and the second a complete base64 key line.
  for (const auto& c : cases) EXPECT_FALSE(PublicKey::from_base64(c.base64_file)) << c.what;

  // Another algorithm in an otherwise well-formed key.
  std::string raw(42, '\0');
  std::size_t len = 0;
  // The decoded key line is 42 bytes: two algorithm bytes, an eight-byte key id and a 32-byte
  // public key.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), key_line.data(),
                              key_line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Changing the second algorithm byte keeps the key the right length but names an algorithm parse
  // refuses.
  raw[1] = 'X';
  EXPECT_FALSE(PublicKey::parse("untrusted comment: x\n" + base64(raw) + "\n"));
}

}  // namespace
}  // namespace updater::minisign
