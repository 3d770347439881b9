// Packs the page folder into the program: every file brotli-compressed under
// its key ("/" + path), the SHA-256 hash of every script for the content
// security policy, and the hashes of each HTML page's inline scripts.
//
// usage: pack_assets <page folder> <output folder>
// writes <output>/embedded_assets.cpp and one .br file per asset, included
// with .incbin so that large assets cost the compiler nothing.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

static void write_if_changed(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_file(p) == content) return;
  std::ofstream(p, std::ios::binary) << content;
}

static std::string brotli(const std::string& data) {
  // The best quality costs about 3.5 ms a kilobyte and gains a few percent
  // over quality 5; keep it to small files so packing stays well under a
  // second (the large assets are a framework stylesheet and images, which
  // quality 11 shrinks by 2% at most for over 0.4 s each).
  int quality = data.size() < 64 * 1024 ? BROTLI_MAX_QUALITY : 5;
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size ? size : data.size() + 1024, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

static std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

static std::string sha256_hex(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The bodies of <script> elements without a src attribute.
static std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

static std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) {
    std::cerr << "usage: pack_assets <page folder> <output folder>\n";
    return 2;
  }
  fs::path root = fs::canonical(argv[1]);
  fs::path out = fs::absolute(argv[2]);
  fs::create_directories(out / "assets");

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  std::ostringstream asm_part, map_part, hashes, pages;
  int index = 0;
  for (const auto& file : files) {
    std::string key = "/" + fs::relative(file, root).generic_string();
    std::string data = read_file(file);
    fs::path stored = out / "assets" / (std::to_string(index) + ".br");
    std::string stream = brotli(data);
    write_if_changed(stored, stream);
    std::string sym = "qb_asset_" + std::to_string(index);
    // The streams are pulled in by .incbin, which the build cannot see: naming
    // each stream's digest here changes this file, and so rebuilds its object,
    // whenever an asset changes.
    asm_part << "    // " << key << ": " << stream.size() << " bytes, sha256 " << sha256_hex(stream) << "\n";
    asm_part << "    \".global " << sym << "_start\\n" << sym << "_start:\\n.incbin "
             << "\\\"" << stored.string() << "\\\"\\n.global " << sym << "_end\\n" << sym << "_end:\\n\"\n";
    map_part << "  assets.files.emplace(" << cpp_string(key) << ", std::span<const std::uint8_t>(" << sym << "_start, "
             << sym << "_end));\n";
    if (file.extension() == ".js") hashes << "  assets.script_hashes.push_back(" << cpp_string(sha256_source(data)) << ");\n";
    if (file.extension() == ".html") {
      pages << "  assets.inline_script_hashes[" << cpp_string(key) << "] = {";
      for (const auto& script : inline_scripts(data)) pages << cpp_string(sha256_source(script)) << ", ";
      pages << "};\n";
    }
    ++index;
  }

  std::ostringstream cpp;
  cpp << "// Generated by tools/pack_assets from the page folder. Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include \"shell/assets.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n\"\n" << asm_part.str() << "    \".previous\\n\");\n\n"
      << "extern \"C\" {\n";
  for (int i = 0; i < index; ++i)
    cpp << "extern const std::uint8_t qb_asset_" << i << "_start[], qb_asset_" << i << "_end[];\n";
  cpp << "}\n\nnamespace launcher {\n\nshell::EmbeddedAssets embedded_assets() {\n  shell::EmbeddedAssets assets;\n"
      << map_part.str() << hashes.str() << pages.str() << "  return assets;\n}\n\n}  // namespace launcher\n";
  write_if_changed(out / "embedded_assets.cpp", cpp.str());
  return 0;
}
