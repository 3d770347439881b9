// The build-time packer, run on a small page folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "image_headers.hpp"
#include "shell/assets.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

struct PackAssets : ::testing::Test {
  PackAssets() {
    root = fs::path(::testing::TempDir()) /
           ("pack_assets_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "page" / "css");
  }
  ~PackAssets() override { fs::remove_all(root); }

  void write(const std::string& path, const std::string& content) {
    std::ofstream(root / "page" / path, std::ios::binary) << content;
  }
  // The generated source, after running the packer.
  std::string pack() {
    std::string command =
        std::string(QB_PACK_ASSETS) + " '" + (root / "page").string() + "' '" + (root / "out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_all((root / "out" / "embedded_assets.cpp").string());
  }
  // The stored stream of the n-th file in path order, decompressed.
  std::string stored(int index) {
    std::string stream = read_all((root / "out" / "assets" / (std::to_string(index) + ".br")).string());
    auto plain =
        shell::brotli_decompress(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
    return plain.value_or("<not a brotli stream>");
  }

  fs::path root;
};

// The streams enter the program through the assembler, out of the build
// tool's sight: a changed asset must change the generated source, or an
// incremental build would keep serving the old bytes.
TEST_F(PackAssets, ChangedAssetChangesTheGeneratedSource) {
  write("index.html", "<!DOCTYPE html><title>t</title>");
  write("css/a.css", "body { color: red; }");
  std::string first = pack();
  EXPECT_EQ(stored(0), "body { color: red; }");
  EXPECT_EQ(pack(), first) << "same input, same source";

  write("css/a.css", "body { color: blue; }");
  std::string second = pack();
  EXPECT_NE(second, first);
  EXPECT_EQ(stored(0), "body { color: blue; }");
}

TEST_F(PackAssets, InlineScriptsOfAPageAreHashedAndLinkedScriptsAreNot) {
  write("index.html",
        "<html><head><script src=\"a.js\"></script><SCRIPT>abc</SCRIPT></head>"
        "<body><script type=\"module\">abc</script></body></html>");
  write("a.js", "abc");
  std::string source = pack();
  const std::string hash = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
  EXPECT_NE(source.find("assets.script_hashes.push_back(\"" + hash + "\");"), std::string::npos) << source;
  EXPECT_NE(source.find("assets.inline_script_hashes[\"/index.html\"] = {\"" + hash + "\", \"" + hash + "\", };"),
            std::string::npos)
      << source;
}

}  // namespace
}  // namespace launcher
