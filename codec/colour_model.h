// The reversible colour transform between c0 c1 c2 pixels and the Y D1 D2 bands, and the
// split of a lossy request into per-band qualities and ratios.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vexlor {

class ColourModel {
 public:
  virtual ~ColourModel() = default;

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
