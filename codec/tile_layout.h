// What the tile encoder and decoder agree on besides the payload bytes: the fifteen detail
// subbands in their flat order, the fixed 135-pass schedule and the quality table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/wavelet53.h"

namespace vexlor {

inline constexpr int kDetailSubbands = 15;
inline constexpr int kPassCount = 135;
// Tiles of a tiled image are at most 511 × 511, but an image narrower or shorter than one
// nominal tile is coded as a single tile of any length (a 255 × 1000 image is one tile), so
// the tile codec bounds the sample count rather than each side.
inline constexpr uint64_t kMaxTileSamples = uint64_t{1} << 28;
inline constexpr bool tileSizeValid(uint64_t width, uint64_t height) {
  return width != 0 && height != 0 && width <= kMaxTileSamples && height <= kMaxTileSamples / width;
}
// Bytes between the raw LL5 coefficients and segment 1.
inline constexpr uint32_t kPayloadHeaderBytes = 36;

struct Pass {
  uint8_t subband;  // 0..14
  uint8_t plane;    // 8..0
};

inline constexpr std::array<Pass, kPassCount> kPassSchedule = [] {
  constexpr int cycle[kDetailSubbands] = {0, 3, 9, 10, 1, 6, 4, 7, 12, 13, 2, 11, 5, 8, 14};
  constexpr int planeOffset[5] = {0, 1, 2, 3, 3};  // by level rank − 1
  std::array<Pass, kPassCount> s{};
  int n = 0;
  for (int v = 8; v >= -3; --v) {
    for (int k : cycle) {
      const int p = v + planeOffset[k / 3];
      if (p >= 0 && p <= 8) s[n++] = {static_cast<uint8_t>(k), static_cast<uint8_t>(p)};
    }
  }
  return s;
}();

// A pass codes nothing when its plane lies above the subband's count of significant bits (it
// still uses up its ordinal). Its counter, stored in the stop words, runs down from 135.
inline bool passSkipped(Pass pass, const uint8_t* count) { return pass.plane + 1u > count[pass.subband]; }
inline constexpr uint32_t passCounter(int ordinal) { return static_cast<uint32_t>(kPassCount - ordinal); }

// Context of a significance decision at flat position j of a subband w wide: its left
// neighbour, the ones above-left, above and above-right, read from the flag array whatever row
// or subband they fall in (flags before the first detail coefficient exist and are clear).
// Context 0 is the one with no significant neighbour, which the high planes use too; the other
// fifteen are only names for the coder's adaptive states, all starting alike, so any
// numbering of them gives the same stream. This one puts the row above in the order it is
// stored, so that the three flags come as one field of a row's bits.
inline unsigned significanceContext(const uint8_t* s, ptrdiff_t j, ptrdiff_t w) {
  const uint8_t* up = s + j - w;
  return s[j - 1] | (up[-1] << 1) | (up[0] << 2) | (up[1] << 3);
}
// The same context from the left flag and the three flags above-left, above and above-right as
// the lowest bits of left and above.
inline unsigned significanceContext(uint64_t left, uint64_t above) {
  return static_cast<unsigned>((left & 1) | ((above & 7) << 1));
}

// Last pass ordinal coded at each truncated quality 1..10 (index 0 unused).
inline constexpr std::array<int, 11> kQualityPassLimit = {0, 80, 86, 93, 101, 107, 114, 121, 126, 131, 134};

// Geometry of one tile band's detail coefficients as a flat array after LL5.
struct TileLayout {
  uint32_t width = 0, height = 0;
  uint32_t llWidth = 0, llHeight = 0;
  uint32_t llSize = 0;
  uint32_t detailCount = 0;  // width × height − llSize
  std::array<uint32_t, kDetailSubbands> bandWidth{}, bandHeight{}, bandSize{}, bandOffset{};

  void compute(const Wavelet53& wavelet, uint32_t w, uint32_t h) {
    width = w;
    height = h;
    const SubbandSize ll = wavelet.lowpass(Wavelet53::kMaxLevels);
    llWidth = ll.width;
    llHeight = ll.height;
    llSize = ll.size();
    detailCount = w * h - llSize;
    uint32_t offset = 0;
    for (int k = 0; k < kDetailSubbands; ++k) {
      const int level = Wavelet53::kMaxLevels - k / 3;  // rank 1 is the coarsest level
      const SubbandSize s = wavelet.detail(level, static_cast<Wavelet53::Orientation>(k % 3));
      bandWidth[k] = s.width;
      bandHeight[k] = s.height;
      bandSize[k] = s.size();
      bandOffset[k] = offset;
      offset += s.size();
    }
  }
};

}  // namespace vexlor
