// Pictures, TIFF sources and the windows worth trying for the tests of window decoding.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexlor::test {

// A picture with edges and noise, so that lossy coding leaves differences between tiles.
inline uint8_t sampleAt(uint32_t x, uint32_t y, uint32_t seed) {
  const uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
  return static_cast<uint8_t>(((x / 7) * 9 + (y / 5) * 13 + (h >> 28)) & 0xFF);
}

// A top-down TIFF of the given depth: 1, 2, 4 and 8 bits with a colour map (palette), 24 bits RGB.
inline void writeTiff(const std::string& file, uint32_t width, uint32_t height, uint32_t bits) {
  TIFF* tif = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const uint32_t samples = bits == 24 ? 3 : 1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits / samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_PALETTE);
  std::array<std::vector<uint16_t>, 3> map;
  if (bits != 24) {
    for (auto& m : map) m.resize(size_t{1} << bits);
    for (size_t i = 0; i < map[0].size(); ++i) {
      map[0][i] = static_cast<uint16_t>(i * 257 * 3);
      map[1][i] = static_cast<uint16_t>(65535 - i * 100);
      map[2][i] = static_cast<uint16_t>(i * 4111);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  const size_t rowBytes = (size_t{width} * bits + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) row[i] = sampleAt(static_cast<uint32_t>(i), y, bits);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

struct Window {
  uint32_t x, y, w, h;
};

// Windows that matter for an image of width × height pixels whose tiles are tw × th.
inline std::vector<Window> windowsFor(uint32_t width, uint32_t height, uint32_t tw, uint32_t th) {
  std::vector<Window> v = {
      {0, 0, width, height},                             // the whole image
      {0, 0, 1, 1},                                      // one pixel in each corner
      {width - 1, height - 1, 1, 1},
      {width - 1, 0, 1, 1},
      {0, height - 1, 1, 1},
      {3, 5, std::min(width - 3, 17u), std::min(height - 5, 9u)},  // inside the first tile
  };
  if (width > tw) v.push_back({tw - 1, 0, 2, std::min(height, 3u)});    // across a column edge
  if (width > tw) v.push_back({tw, 0, width - tw, std::min(height, th)});  // exactly the later tiles
  if (height > th) v.push_back({0, th - 2, std::min(width, 5u), 4});      // across a row edge
  if (width > tw && height > th) v.push_back({tw - 3, th - 3, width - tw + 3, height - th + 3});
  return v;
}

}  // namespace vexlor::test
