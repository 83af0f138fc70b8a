// Bit masks over runs of up to 64 coefficients of a subband, shared by the tile encoder's and
// decoder's pass loops: which are significant, which have a significant flag above them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexlor {

// The n ≤ 64 lowest bits set.
inline uint64_t lowBits(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Bit i of the result is flag s[i] (0 or 1), for i < n ≤ 64.
inline uint64_t packFlags(const uint8_t* s, unsigned n) {
  uint64_t mask = 0;
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, s + i, 8);
    // Byte b holds its flag at bit 8b; the product moves it to bit 56 + b without carries.
    mask |= ((x * 0x0102040810204080ull) >> 56) << i;
  }
  for (; i < n; ++i) mask |= uint64_t{s[i]} << i;
  return mask;
}

// Bit i: a flag among s[i − w − 1], s[i − w], s[i − w + 1] is set, for i < n ≤ 64 (higher
// bits are unspecified). Those are the neighbours above a coefficient in the significance
// context; they lie before s + n as w ≥ 1, and the array's padding holds those before the
// first subband.
inline uint64_t aboveFlags(const uint8_t* s, uint32_t w, unsigned n) {
  const uint8_t* up = s - static_cast<ptrdiff_t>(w) - 1;
  const uint64_t row = packFlags(up, n + 2 > 64 ? 64 : n + 2);  // up[0 .. n + 1]
  uint64_t busy = row | (row >> 1) | (row >> 2);
  if (n + 2 > 64) {
    const uint64_t beyond = up[64] | (uint64_t{up[65]} << 1);  // up[64], up[65]
    busy |= (beyond << 63) | (beyond << 62);
  }
  return busy;
}

// The flags above positions i + w − 1 .. i + w + 1 of a run, as busy bits, once position i
// has become significant; nothing when they lie beyond the run.
inline uint64_t busyBelow(unsigned i, uint32_t w) {
  const uint32_t below = i + w - 1;
  return below < 64 ? uint64_t{7} << below : 0;
}

}  // namespace vexlor
