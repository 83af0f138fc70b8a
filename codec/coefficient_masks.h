// Bit masks over runs of coefficients, shared by the tile encoder's and decoder's pass loops,
// and the significance flags of a tile's detail coefficients as bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlor {

// The n ≤ 64 lowest bits set.
inline uint64_t lowBits(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// x << k, and 0 once every bit has moved out (k ≥ 64, where the shift itself is undefined).
inline uint64_t shiftUp(uint64_t x, uint32_t k) { return k < 64 ? x << k : 0; }
// x >> k, and 0 once every bit has moved out.
inline uint64_t shiftDown(uint64_t x, uint32_t k) { return k < 64 ? x >> k : 0; }

// Sets the bits of mask on bits j .. j + 63 of words (bit j is bit j % 64 of word j / 64); the
// word after j's is written too, with no bits when j is a multiple of 64.
inline void setBits(uint64_t* words, size_t j, uint64_t mask) {
  const size_t q = j >> 6;
  const unsigned r = j & 63;
  words[q] |= mask << r;
  words[q + 1] |= (mask >> 1) >> (63 - r);  // two shifts, so that r = 0 moves nothing here
}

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
    setBits(words_.data(), static_cast<size_t>(j + static_cast<int64_t>(lead_)), mask);
  }

 private:
  size_t lead_ = 0;  // bit index of coefficient 0
  std::vector<uint64_t> words_;
};

}  // namespace vexlor
