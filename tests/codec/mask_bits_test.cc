// Bits spread onto a mask's set bits (by the loop and by the instruction) and gathered from
// them, against a bit-by-bit model: masks of runs with no member, one, a full run of 62 and
// every bit, and random ones.
#include "codec/mask_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vexlor {
namespace {

uint64_t depositModel(uint64_t x, uint64_t mask) {
  uint64_t r = 0;
  unsigned k = 0;
  for (unsigned i = 0; i < 64; ++i) {
    if ((mask >> i) & 1) r |= ((x >> k++) & 1) << i;
  }
  return r;
}

[[maybe_unused]] uint64_t gatherModel(uint64_t x, uint64_t mask) {
  uint64_t r = 0;
  unsigned k = 0;
  for (unsigned i = 0; i < 64; ++i) {
    if ((mask >> i) & 1) r |= ((x >> i) & 1) << k++;
  }
  return r;
}

TEST(MaskBitsTest, DepositAndGatherMatchTheModel) {
  std::mt19937_64 rng(5);
  std::vector<uint64_t> masks = {0, 1, uint64_t{1} << 61, uint64_t{1} << 63, (uint64_t{1} << 62) - 1, ~uint64_t{0},
                                 0xAAAAAAAAAAAAAAAAull, 0x8000000000000001ull};
  for (int i = 0; i < 2000; ++i) masks.push_back(rng() & rng() & (i % 2 == 0 ? ~uint64_t{0} : rng()));
#ifdef VEXLOR_BIT_INSTRUCTIONS
  const bool instruction = __builtin_cpu_supports("bmi2");
#endif
  for (uint64_t mask : masks) {
    for (uint64_t x : {uint64_t{0}, ~uint64_t{0}, rng(), rng()}) {
      const uint64_t want = depositModel(x, mask);
      ASSERT_EQ(depositBitsLoop(x, mask), want) << std::hex << "x " << x << " mask " << mask;
#ifdef VEXLOR_BIT_INSTRUCTIONS
      if (instruction) {
        ASSERT_EQ(depositBitsInstruction(x, mask), want) << std::hex << "x " << x << " mask " << mask;
        ASSERT_EQ(gatherBits(x, mask), gatherModel(x, mask)) << std::hex << "x " << x << " mask " << mask;
      }
#endif
    }
  }
}

TEST(MaskBitsTest, ReverseBitsTurnsTheOrderRound) {
  std::mt19937_64 rng(6);
  for (int i = 0; i < 200; ++i) {
    const uint64_t x = i < 64 ? uint64_t{1} << i : rng();
    uint64_t want = 0;
    for (unsigned b = 0; b < 64; ++b) want |= ((x >> b) & 1) << (63 - b);
    ASSERT_EQ(reverseBits(x), want) << std::hex << x;
  }
}

}  // namespace
}  // namespace vexlor
