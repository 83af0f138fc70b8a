// Significance bits: words read and set at every alignment against one bool per coefficient,
// and the clear margins before the first and after the last coefficient.
#include "codec/coefficient_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vexlor {
namespace {

TEST(SignificanceBitsTest, WordsAtEveryAlignmentMatchOneFlagPerCoefficient) {
  std::mt19937 rng(8);
  for (uint32_t count : {1u, 63u, 64u, 65u, 200u}) {
    for (uint32_t maxWidth : {1u, 62u, 63u, 64u, 130u}) {
      SignificanceBits bits;
      bits.reset(count, maxWidth);
      std::vector<bool> model(count, false);
      for (int round = 0; round < 40; ++round) {
        // Set a random mask at a random position (bits past the last coefficient left out).
        const int64_t j = rng() % count;
        uint64_t mask = (uint64_t{rng()} << 32 | rng()) & (uint64_t{rng()} << 32 | rng());
        for (int i = 0; i < 64; ++i) {
          if (j + i >= count) mask &= ~(uint64_t{1} << i);
          if ((mask >> i) & 1) model[j + i] = true;
        }
        bits.set(j, mask);
        // Every reachable word, from as far back as a row above-left reaches.
        for (int64_t from = -static_cast<int64_t>(maxWidth) - 2; from < count; ++from) {
          uint64_t want = 0;
          for (int i = 0; i < 64; ++i) {
            const int64_t at = from + i;
            if (at >= 0 && at < count && model[at]) want |= uint64_t{1} << i;
          }
          ASSERT_EQ(bits.word(from), want) << "count " << count << " width " << maxWidth << " at " << from;
        }
      }
      // A reset clears what the previous tile left.
      bits.reset(count, maxWidth);
      for (int64_t from = -static_cast<int64_t>(maxWidth) - 2; from < count; ++from) ASSERT_EQ(bits.word(from), 0u);
    }
  }
}

}  // namespace
}  // namespace vexlor
