// The application icons that the configuration names and packaging reads.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "image_headers.hpp"

namespace launcher {
namespace {

using testing::read_all;

// Icons are read from the source tree below QB_SOURCE_DIR.
const std::string kIcons = std::string(QB_SOURCE_DIR) + "/launcher/icons/";

// In PNG, bit depth 8 with colour type 6 means 8-bit RGBA; decoding also checks that the pixel
// data inflates and unfilters.
TEST(IconFiles, PngsAreRgbaAtTheSizesTheirNamesGive) {
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  // The @2x name doubles its nominal size: 128 becomes 256.
  for (const auto& c : {Case{"32x32.png", 32}, Case{"128x128.png", 128}, Case{"128x128@2x.png", 256}}) {
    SCOPED_TRACE(c.file);
    auto png = testing::read_png(read_all(kIcons + c.file));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, c.size);
    EXPECT_EQ(png->height, c.size);
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->color_type, 6);
    EXPECT_TRUE(testing::decode_png_rgba(read_all(kIcons + c.file)));
  }
}

// Each entry must be square, with at least 16, 32, 48 and 256 present; a stored 0 reads as 256.
TEST(IconFiles, IcoHoldsTheUsualWindowsSizes) {
  auto entries = testing::read_ico(read_all(kIcons + "icon.ico"));
  ASSERT_TRUE(entries);
  std::set<std::uint32_t> sizes;
  for (const auto& e : *entries) {
    EXPECT_EQ(e.width, e.height);
    sizes.insert(e.width);
  }
  for (std::uint32_t size : {16u, 32u, 48u, 256u}) EXPECT_TRUE(sizes.contains(size)) << size;
}

// Every type must be in the table and its PNG must match that size; an entry that is not a PNG
// stays 0 by 0 and fails. ic07 to ic10 must all appear.
TEST(IconFiles, IcnsEntriesArePngsOfTheirTypesSize) {
  auto entries = testing::read_icns(read_all(kIcons + "icon.icns"));
  ASSERT_TRUE(entries);
  const std::map<std::string, std::uint32_t> type_size = {
      {"icp4", 16},   {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
  };
  std::set<std::string> types;
  for (const auto& e : *entries) {
    SCOPED_TRACE(e.type);
    ASSERT_TRUE(type_size.contains(e.type));
    EXPECT_EQ(e.width, type_size.at(e.type));
    EXPECT_EQ(e.height, type_size.at(e.type));
    types.insert(e.type);
  }
  for (const char* type : {"ic07", "ic08", "ic09", "ic10"}) EXPECT_TRUE(types.contains(type)) << type;
}

}  // namespace
}  // namespace launcher
