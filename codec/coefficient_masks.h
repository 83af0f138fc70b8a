// Bit masks over runs of up to 64 coefficients of a subband, shared by the tile encoder's and
// decoder's pass loops: which are significant, which have a significant flag above them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// x << k, and 0 once every bit has moved out (k ≥ 64, where the shift itself is undefined).
inline uint64_t shiftUp(uint64_t x, uint32_t k) { return k < 64 ? x << k : 0; }

// One significance bit per coefficient of a tile's detail subbands, in their flat order, with
// clear bits before the first coefficient (as far back as a row above-left reaches) and after
// the last (as far as a 64-bit read from any coefficient reaches), so that the neighbours of
// any coefficient can be read as words without bounds checks.
class SignificanceBits {
 public:
  // Clears the bits for `count` coefficients in subbands at most `maxWidth` wide.
  void reset(uint32_t count, uint32_t maxWidth) {
    lead_ = (size_t{maxWidth} + 2 + 63) / 64 * 64;
    words_.assign((lead_ + count + 63) / 64 + 2, 0);
  }

  // Bits j .. j + 63 (bit i of the result is coefficient j + i), for −maxWidth − 2 ≤ j < count.
  uint64_t word(int64_t j) const {
    const size_t at = static_cast<size_t>(j + static_cast<int64_t>(lead_));
    const size_t q = at >> 6;
    const unsigned r = at & 63;
    // The next word's bits come in above 64 − r; two shifts so that r = 0 takes none of them.
    return (words_[q] >> r) | ((words_[q + 1] << 1) << (63 - r));
  }
  bool test(int64_t j) const { return (word(j) & 1) != 0; }

  // Sets the bits of mask at j .. j + 63.
  void set(int64_t j, uint64_t mask) {
    const size_t at = static_cast<size_t>(j + static_cast<int64_t>(lead_));
    const size_t q = at >> 6;
    const unsigned r = at & 63;
    words_[q] |= mask << r;
    words_[q + 1] |= (mask >> 1) >> (63 - r);
  }

 private:
  size_t lead_ = 0;  // bit index of coefficient 0
  std::vector<uint64_t> words_;
};

}  // namespace vexlor
