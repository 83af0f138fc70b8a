#include "codec/mask_bits.h"

#include "codec/cpu_clones.h"

#ifdef VEXLOR_BIT_INSTRUCTIONS
#include <cpuid.h>
#endif

namespace vexlor {

bool depositIsFast() {
#ifdef VEXLOR_BIT_INSTRUCTIONS
  if (!__builtin_cpu_supports("bmi2")) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
  // The vendor string in ebx, edx, ecx: "AuthenticAMD" and "HygonGenuine" (built on AMD's
  // family 0x17 cores).
  const bool amd = ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163;
  const bool hygon = ebx == 0x6F677948 && edx == 0x6E65476E && ecx == 0x656E6975;
  if (!amd && !hygon) return true;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  unsigned family = (eax >> 8) & 0xF;
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  return family >= 0x19;
#else
  return false;
#endif
}

}  // namespace vexlor
