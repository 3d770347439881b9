// The page's files as packed into the program, checked against ui/ itself.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "image_headers.hpp"
#include "main/app_context.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// The ui folder of the source tree, whose files the packed assets must match.
const std::string kUiDir = std::string(QB_SOURCE_DIR) + "/ui";

// The seven files that make up the page, as keys with a leading slash.
const std::set<std::string> kKeys = {
    "/index.html",   "/js/index.js",        "/css/style.css", "/css/bulma.css", "/css/font/ImpressBT.ttf",
    "/img/logo.png", "/img/background.jpg",
};

// One-shot decoding into a buffer one byte larger than the expected size, so
// that a stream holding more than the file shows up as a failure.
std::string decompress(std::span<const std::uint8_t> stream, std::size_t expected_size) {
  std::string out(expected_size + 1, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return "<not a brotli stream>";
  out.resize(size);
  return out;
}

// Standard base64 with padding: each group of 3 bytes becomes four characters. A last group of one
// or two bytes ends in "==" or "=". For example, a 32-byte SHA-256 digest makes 11 groups, giving
// 44 characters ending in one "=".
std::string base64(const unsigned char* data, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < size ? alphabet[n >> 6 & 63] : '=';
    out += i + 2 < size ? alphabet[n & 63] : '=';
  }
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The result takes the quoted source form: 8 characters of "'sha256-", 44 of base64 and the
  // closing quote make the 53 checked below.
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

TEST(EmbeddedAssets, HoldExactlyTheFilesOfTheUiFolder) {
  std::set<std::string> on_disk;
  // Keys are paths relative to ui, with forward slashes and a leading "/".
  for (const auto& entry : fs::recursive_directory_iterator(kUiDir))
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), kUiDir).generic_string());
  EXPECT_EQ(on_disk, kKeys);

  std::set<std::string> packed;
  for (const auto& [key, stream] : embedded_assets().files) packed.insert(key);
  EXPECT_EQ(packed, kKeys);
}

TEST(EmbeddedAssets, EachStreamDecompressesToItsFile) {
  auto assets = embedded_assets();
  for (const auto& key : kKeys) {
    SCOPED_TRACE(key);
    std::string file = read_all(kUiDir + key);
    ASSERT_FALSE(file.empty());
    auto it = assets.files.find(key);
    ASSERT_NE(it, assets.files.end());
    EXPECT_LT(it->second.size(), file.size() + 1024) << "stored compressed";
    EXPECT_TRUE(decompress(it->second, file.size()) == file);
    EXPECT_TRUE(assets.get(key) == file) << "the shell's lookup gives the plain bytes";
  }
  // Lookup is by exact key, so a near miss or a key without the leading slash finds nothing.
  EXPECT_FALSE(assets.get("/index.htm"));
  EXPECT_FALSE(assets.get("index.html"));
}

TEST(EmbeddedAssets, ScriptHashIsTheSha256OfThePageScript) {
  // Known answer first, so that the encoder below is checked too.
  ASSERT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  ASSERT_GE(sodium_init(), 0);
  auto assets = embedded_assets();
  std::string expected = sha256_source(read_all(kUiDir + "/js/index.js"));
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_EQ(assets.script_hashes, std::vector<std::string>{expected});
}

TEST(EmbeddedAssets, TheDocumentIsTheOnlyPageAndHasNoInlineScript) {
  auto assets = embedded_assets();
  // One entry with an empty list means index.html is the only page listed and has no inline script
  // to hash.
  ASSERT_EQ(assets.inline_script_hashes.size(), 1u);
  auto it = assets.inline_script_hashes.find("/index.html");
  ASSERT_NE(it, assets.inline_script_hashes.end());
  EXPECT_TRUE(it->second.empty());
}

// "a/./b/../c" relative to folder "/x/" -> "/x/a/c"; empty when it climbs
// above the top or is not a plain relative path.
std::string resolve(const std::string& folder, const std::string& ref) {
  // Absolute paths and anything with a colon, such as a scheme, give "".
  if (ref.empty() || ref[0] == '/' || ref.find(':') != std::string::npos) return "";
  std::vector<std::string> parts;
  std::string path = folder + ref, part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    // Empty segments from doubled or trailing slashes are skipped, and so is ".". A ".." drops the
    // last kept segment. For example, folder "/css/" and "font/ImpressBT.ttf" give
    // "/css/font/ImpressBT.ttf".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return "";
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

// The files a document or stylesheet refers to: href and src attributes of
// HTML, url(...) of CSS.
std::vector<std::string> references(const std::string& key, const std::string& text) {
  static const std::regex html_ref(R"re(\b(?:href|src)\s*=\s*"([^"]*)")re");
  static const std::regex css_ref(R"re(url\(\s*["']?([^"')]+)["']?\s*\))re");
  // The HTML pattern takes only double-quoted href or src values; the CSS pattern takes url(...)
  // with or without quotes. Which pattern applies is decided by the key's ending.
  const auto& pattern = key.ends_with(".html") ? html_ref : css_ref;
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

TEST(EmbeddedAssets, EveryFileIsReachableFromTheDocumentByRelativePaths) {
  auto assets = embedded_assets();
  std::set<std::string> reached = {"/index.html"};
  std::vector<std::string> todo = {"/index.html"};
  while (!todo.empty()) {
    std::string key = todo.back();
    todo.pop_back();
    // Only HTML and CSS are scanned; scripts, images and the font are leaves.
    if (!key.ends_with(".html") && !key.ends_with(".css")) continue;
    auto text = assets.get(key);
    ASSERT_TRUE(text) << key;
    std::string folder = key.substr(0, key.rfind('/') + 1);
    for (const auto& ref : references(key, *text)) {
      std::string target = resolve(folder, ref);
      // A reference that resolves to "" or to something outside kKeys fails here. It is still
      // added to reached, which then fails the final comparison as well.
      EXPECT_TRUE(kKeys.contains(target)) << key << " refers to " << ref << ", which is not an asset";
      // insert reports true only the first time a key is added, so each file is scanned once even
      // when several files refer to it.
      if (reached.insert(target).second) todo.push_back(target);
    }
  }
  EXPECT_EQ(reached, kKeys);
}

TEST(EmbeddedAssets, ImagesAndFontHaveTheirFormats) {
  auto assets = embedded_assets();

  auto logo = testing::read_png(*assets.get("/img/logo.png"));
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->width, 1440u);
  EXPECT_EQ(logo->height, 588u);
  EXPECT_EQ(logo->bit_depth, 8);
  EXPECT_EQ(logo->color_type, 6) << "RGBA";

  auto background = testing::read_jpeg_frame(*assets.get("/img/background.jpg"));
  ASSERT_TRUE(background);
  EXPECT_EQ(background->marker, 0xC2) << "progressive";
  EXPECT_EQ(background->width, 4096);
  EXPECT_EQ(background->height, 2048);
  EXPECT_EQ(background->components, 3);

  std::string font = *assets.get("/css/font/ImpressBT.ttf");
  EXPECT_EQ(font.substr(0, 4), std::string("\0\1\0\0", 4)) << "TrueType outlines";
}

TEST(EmbeddedAssets, FrameworkStylesheetIsBulma042WithBlueProgress) {
  std::string css = *embedded_assets().get("/css/bulma.css");
  EXPECT_TRUE(css.starts_with("/*! bulma.io v0.4.2 | MIT License | github.com/jgthms/bulma */"));
  for (const char* rule : {".progress.is-primary::-webkit-progress-value {\n  background-color: #2196F3;\n}",
                           ".progress.is-primary::-moz-progress-bar {\n  background-color: #2196F3;\n}"})
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
}

}  // namespace
}  // namespace launcher
