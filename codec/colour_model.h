// The reversible colour transform between c0 c1 c2 pixels and the Y D1 D2 bands, and the
// split of a lossy request into per-band qualities and ratios.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace vexlor {

class ColourModel {
 public:
  static inline void forwardColour(int c0, int c1, int c2, int16_t& y, int16_t& d1, int16_t& d2) {
    y = static_cast<int16_t>((c2 + 2 * c1 + c0 + 2) >> 2);
    d1 = static_cast<int16_t>(c2 - c1);
    d2 = static_cast<int16_t>(c0 - c1);
  }

  // All three results come from the unclamped c1 and are clamped last.
  static inline void inverseColour(int y, int d1, int d2, uint8_t& c0, uint8_t& c1, uint8_t& c2) {
    const int g = y - ((d1 + d2 + 2) >> 2);
    c1 = clampByte(g);
    c2 = clampByte(d1 + g);
    c0 = clampByte(d2 + g);
  }

  // q is the requested quality truncated toward zero.
  static constexpr int bandQuality(int q, int band) {
    if (band == 0) return (8 * q) / 10 + 2;
    if (band == 1 || band == 2) return q / 2 + 1;
    return q;
  }

  static constexpr float bandRatio(float r, int band) {
    if (band == 0) return static_cast<float>(static_cast<double>(r) * 0.4);
    if (band == 1 || band == 2) return static_cast<float>(static_cast<double>(r) * 4.0);
    return r;
  }

  // Turns cols × rows pixels (rows `stride` bytes apart) into a tile's planes: one widened
  // plane for grey; for colour the Y, D1 and D2 planes of cols × rows samples one after another.
  static void toPlanes(const uint8_t* src, size_t stride, uint32_t cols, uint32_t rows, bool colour,
                       int16_t* planes) {
    const size_t n = size_t{cols} * rows;
    for (uint32_t i = 0; i < rows; ++i, src += stride) {
      int16_t* out = planes + size_t{i} * cols;
      if (colour) {
        for (uint32_t j = 0; j < cols; ++j)
          forwardColour(src[3 * j], src[3 * j + 1], src[3 * j + 2], out[j], out[n + j], out[2 * n + j]);
      } else {
        for (uint32_t j = 0; j < cols; ++j) out[j] = src[j];
      }
    }
  }

  // The reverse, clamped to bytes: the top-left cols × rows of planes that are planeCols ×
  // planeRows samples each go to rows `stride` bytes apart.
  static void fromPlanes(const int16_t* planes, uint32_t planeCols, uint32_t planeRows, uint32_t cols, uint32_t rows,
                         bool colour, uint8_t* dst, size_t stride) {
    const size_t n = size_t{planeCols} * planeRows;
    for (uint32_t i = 0; i < rows; ++i, dst += stride) {
      const int16_t* in = planes + size_t{i} * planeCols;
      if (colour) {
        colourRow(in, in + n, in + 2 * n, cols, dst);
      } else {
        for (uint32_t j = 0; j < cols; ++j) dst[j] = clampByte(in[j]);
      }
    }
  }

  // One row of pixels from its Y, D1 and D2 samples, as inverseColour gives them, a chunk at a
  // time: the arithmetic in a loop of its own that the compiler vectorises, each pixel's three
  // bytes packed into a word; then one 4-byte store per pixel, whose fourth byte the next
  // pixel's store overwrites, and the chunk's last pixel stored as its three bytes.
  static void colourRow(const int16_t* y, const int16_t* d1, const int16_t* d2, uint32_t cols, uint8_t* dst) {
    constexpr size_t kChunk = 64;
    uint32_t packed[kChunk];
    for (size_t left = cols; left != 0;) {
      const size_t m = std::min(kChunk, left);
      for (size_t j = 0; j < m; ++j) {
        const int g = y[j] - ((d1[j] + d2[j] + 2) >> 2);
        packed[j] = uint32_t{clampByte(d2[j] + g)} | (uint32_t{clampByte(g)} << 8) |
                    (uint32_t{clampByte(d1[j] + g)} << 16);
      }
      size_t j = 0;
      for (; j + 4 <= m; j += 4) {
        const uint64_t p0 = packed[j], p1 = packed[j + 1], p2 = packed[j + 2], p3 = packed[j + 3];
        storeU64Le(dst + 3 * j, p0 | (p1 << 24) | (p2 << 48));
        storeU32Le(dst + 3 * j + 8, static_cast<uint32_t>((p2 >> 16) | (p3 << 8)));
      }
      for (; j < m; ++j) {
        dst[3 * j] = static_cast<uint8_t>(packed[j]);
        dst[3 * j + 1] = static_cast<uint8_t>(packed[j] >> 8);
        dst[3 * j + 2] = static_cast<uint8_t>(packed[j] >> 16);
      }
      y += m, d1 += m, d2 += m, dst += 3 * m, left -= m;
    }
  }

  // What one band of a colour tile is coded at: lossless requests keep the request for every
  // band; lossy ones give each band its own quality (from the request's integer part) or ratio.
  static float colourBandValue(float value, int band, bool byQuality, bool lossy) {
    if (!lossy) return value;
    return byQuality ? static_cast<float>(bandQuality(truncateRequest(value), band)) : bandRatio(value, band);
  }

  // A request's integer part; values far outside 0..10 are pinned first so the conversion is
  // defined (the tile encoder clamps every quality into 1..10 anyway).
  static constexpr int truncateRequest(float v) {
    if (v >= 1.0e6f) return 1000000;
    if (v <= -1.0e6f) return -1000000;
    return static_cast<int>(v);
  }

  static constexpr uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
};

}  // namespace vexlor
