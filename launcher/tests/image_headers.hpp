// Small readers for the image formats the page and the icons use, written
// apart from the build's own tools so that tests check their output against
// a second opinion: PNG headers and 8-bit RGBA pixels, JPEG frame headers,
// and the directories of .ico and .icns files.
#pragma once

#include "support/test_files.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

using qb::testing::read_all;

inline std::uint32_t be32(std::string_view d, std::size_t at) {
  return std::uint32_t(std::uint8_t(d[at])) << 24 | std::uint32_t(std::uint8_t(d[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(d[at + 2])) << 8 | std::uint8_t(d[at + 3]);
}
inline std::uint16_t be16(std::string_view d, std::size_t at) {
  return std::uint16_t(std::uint8_t(d[at]) << 8 | std::uint8_t(d[at + 1]));
}
inline std::uint16_t le16(std::string_view d, std::size_t at) {
  return std::uint16_t(std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8);
}
inline std::uint32_t le32(std::string_view d, std::size_t at) {
  return std::uint32_t(le16(d, at)) | std::uint32_t(le16(d, at + 2)) << 16;
}

struct PngInfo {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  std::string idat;  // all IDAT chunks, joined
};

inline std::optional<PngInfo> read_png(std::string_view d) {
  if (d.size() < 33 || d.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || d.substr(12, 4) != "IHDR")
    return std::nullopt;
  PngInfo info;
  info.width = be32(d, 16);
  info.height = be32(d, 20);
  info.bit_depth = std::uint8_t(d[24]);
  info.color_type = std::uint8_t(d[25]);
  info.interlace = std::uint8_t(d[28]);
  for (std::size_t at = 8; at + 12 <= d.size();) {
    std::uint32_t length = be32(d, at);
    if (at + 12 + length > d.size()) return std::nullopt;
    std::string_view type = d.substr(at + 4, 4);
    if (type == "IDAT") info.idat.append(d.substr(at + 8, length));
    if (type == "IEND") return info;
    at += 12 + length;
  }
  return std::nullopt;
}

// Pixels of a non-interlaced 8-bit RGBA PNG, rows top to bottom.
inline std::optional<std::string> decode_png_rgba(std::string_view d) {
  auto info = read_png(d);
  if (!info || info->bit_depth != 8 || info->color_type != 6 || info->interlace != 0) return std::nullopt;
  const std::size_t stride = std::size_t(info->width) * 4;
  std::string raw((stride + 1) * info->height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(info->idat.data()),
                 info->idat.size()) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  std::string out(stride * info->height, '\0');
  auto px = [&](std::size_t y, std::size_t x) -> int { return std::uint8_t(out[y * stride + x]); };
  for (std::size_t y = 0; y < info->height; ++y) {
    int filter = std::uint8_t(raw[y * (stride + 1)]);
    for (std::size_t x = 0; x < stride; ++x) {
      int value = std::uint8_t(raw[y * (stride + 1) + 1 + x]);
      int a = x >= 4 ? px(y, x - 4) : 0, b = y > 0 ? px(y - 1, x) : 0;
      int c = x >= 4 && y > 0 ? px(y - 1, x - 4) : 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          value += a;
          break;
        case 2:
          value += b;
          break;
        case 3:
          value += (a + b) / 2;
          break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return std::nullopt;
      }
      out[y * stride + x] = char(value & 0xff);
    }
  }
  return out;
}

struct JpegFrame {
  int marker = 0;  // 0xC0 baseline, 0xC2 progressive, ...
  int width = 0, height = 0, components = 0;
};

// The frame header (SOFn) of a JPEG file.
inline std::optional<JpegFrame> read_jpeg_frame(std::string_view d) {
  if (d.size() < 4 || std::uint8_t(d[0]) != 0xFF || std::uint8_t(d[1]) != 0xD8) return std::nullopt;
  for (std::size_t at = 2; at + 4 <= d.size();) {
    if (std::uint8_t(d[at]) != 0xFF) return std::nullopt;
    int marker = std::uint8_t(d[at + 1]);
    std::size_t length = be16(d, at + 2);
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && at + 10 <= d.size())
      return JpegFrame{marker, be16(d, at + 7), be16(d, at + 5), std::uint8_t(d[at + 9])};
    if (marker == 0xDA) return std::nullopt;  // scan data before any frame header
    at += 2 + length;
  }
  return std::nullopt;
}

struct IconEntry {
  std::string type;  // .icns entry type; empty for .ico
  std::uint32_t width = 0, height = 0;
  std::string data;
};

// The images of a Windows .ico file (each entry's width and height as its
// directory states them, 0 meaning 256).
inline std::optional<std::vector<IconEntry>> read_ico(std::string_view d) {
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) return std::nullopt;
  std::vector<IconEntry> out;
  for (int i = 0, n = le16(d, 4); i < n; ++i) {
    std::size_t at = 6 + std::size_t(i) * 16;
    if (at + 16 > d.size()) return std::nullopt;
    std::uint32_t size = le32(d, at + 8), offset = le32(d, at + 12);
    if (std::size_t(offset) + size > d.size()) return std::nullopt;
    auto dim = [](std::uint8_t v) { return v == 0 ? 256u : std::uint32_t(v); };
    out.push_back({"", dim(std::uint8_t(d[at])), dim(std::uint8_t(d[at + 1])), std::string(d.substr(offset, size))});
  }
  return out;
}

// The entries of an Apple .icns file, sized from their PNG data.
inline std::optional<std::vector<IconEntry>> read_icns(std::string_view d) {
  if (d.size() < 8 || d.substr(0, 4) != "icns" || be32(d, 4) != d.size()) return std::nullopt;
  std::vector<IconEntry> out;
  for (std::size_t at = 8; at < d.size();) {
    if (at + 8 > d.size()) return std::nullopt;
    std::uint32_t length = be32(d, at + 4);
    if (length < 8 || at + length > d.size()) return std::nullopt;
    IconEntry entry{std::string(d.substr(at, 4)), 0, 0, std::string(d.substr(at + 8, length - 8))};
    if (auto png = read_png(entry.data)) {
      entry.width = png->width;
      entry.height = png->height;
    }
    out.push_back(std::move(entry));
    at += length;
  }
  return out;
}

}  // namespace launcher::testing
