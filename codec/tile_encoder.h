// Turns one band of one tile into a tile payload: raw LL5, stop words, subband counts and
// three segments (signs, significance decisions, refinement bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "codec/coefficient_masks.h"
#include "codec/mq_encoder.h"
#include "codec/tile_layout.h"
#include "codec/wavelet53.h"

namespace vexlor {

struct TileEncodeResult {
  size_t payloadSize = 0;
  uint32_t llWidth = 0, llHeight = 0;
  uint32_t stopCounter = 0;
  int32_t stopIndex = -1;
};

class TileEncoder {
 public:
  TileEncoder();

  // samples: rows × columns 16-bit samples, row-major; transformed in place (they hold
  // wavelet coefficients afterwards). value: quality 0..10 when byQuality, else the ratio.
  // The payload goes to out; TooSmall when it does not fit (nothing usable is written).
  Status encodeTile(int16_t* samples, uint32_t rows, uint32_t columns, float value, bool byQuality,
                    std::span<uint8_t> out, TileEncodeResult* result);

 private:
  Wavelet53 wavelet_;
  MqEncoder significance_{512};
  MqEncoder sign_{256};
  TileLayout layout_;
  SignificanceBits flags_;
  std::vector<uint8_t> refinement_;
};

}  // namespace vexlor
