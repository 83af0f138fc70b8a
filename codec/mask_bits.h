// Bits gathered from and spread onto the set bits of a mask, the lowest first: the tile coders
// take a run's refinement bits from the run's member positions and put them back with them.
// BMI2's pext and pdep do each in one instruction, where the processor has them.
#pragma once

#include <cstdint>

#include "codec/cpu_clones.h"

namespace vexlor {

// Bit k of x on the k-th lowest set bit of mask, for every set bit of mask; nothing else set.
// Without a branch on the bits, so that only the loop's end is left to foresee.
inline uint64_t depositBitsLoop(uint64_t x, uint64_t mask) {
  uint64_t r = 0;
  for (; mask != 0; mask &= mask - 1) {
    r |= mask & (0 - mask) & (0 - (x & 1));
    x >>= 1;
  }
  return r;
}

#if defined(__x86_64__) && !defined(VEXLOR_NO_CPU_CLONES) && !defined(VEXLOR_THREAD_SANITIZER)
#define VEXLOR_BIT_INSTRUCTIONS 1
// depositBitsLoop as one pdep, written out so that it sits inline in code built for any x86-64
// (a function built for BMI2 would stay a call there). Only where depositIsFast().
inline uint64_t depositBitsInstruction(uint64_t x, uint64_t mask) {
  uint64_t r;
  asm("pdepq %2, %1, %0" : "=r"(r) : "r"(x), "rm"(mask));
  return r;
}

// The reverse: the bits of x at the set bits of mask, packed at the bottom, the lowest first
// (pext). Only for processors that have BMI2.
inline uint64_t gatherBits(uint64_t x, uint64_t mask) {
  uint64_t r;
  asm("pextq %2, %1, %0" : "=r"(r) : "r"(x), "rm"(mask));
  return r;
}
#endif

// Whether depositBitsInstruction may be used: the processor has BMI2 and runs pdep in hardware
// (AMD's families before 0x19 run it as a long microcode sequence, slower than the loop).
bool depositIsFast();

// depositBitsLoop, as one instruction where fast (depositIsFast()) and the build has it.
inline uint64_t depositBits(uint64_t x, uint64_t mask, [[maybe_unused]] bool fast) {
#ifdef VEXLOR_BIT_INSTRUCTIONS
  if (fast) return depositBitsInstruction(x, mask);
#endif
  return depositBitsLoop(x, mask);
}

// x with its bit order turned round (bit 0 to bit 63).
inline uint64_t reverseBits(uint64_t x) {
  x = __builtin_bswap64(x);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
}

}  // namespace vexlor
