// The colour transform's row loop, kept out of line so that it can be built for two processor
// levels: the pixels' three samples lie three bytes apart, which only the wider shuffles of
// x86-64-v3 gather into vectors.
#include "codec/colour_model.h"

#include "codec/cpu_clones.h"

namespace vexlor {

[[gnu::noinline, VEXLOR_CPU_CLONES]]
void ColourModel::forwardColourRow(const uint8_t* __restrict src, uint32_t cols, int16_t* __restrict y,
                                   int16_t* __restrict d1, int16_t* __restrict d2) {
  for (size_t j = 0; j < cols; ++j) forwardColour(src[3 * j], src[3 * j + 1], src[3 * j + 2], y[j], d1[j], d2[j]);
}

}  // namespace vexlor
