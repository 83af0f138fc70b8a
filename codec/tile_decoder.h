// Decodes one tile payload back into the tile band's 16-bit samples (not yet clamped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "codec/coefficient_masks.h"
#include "codec/mq_decoder.h"
#include "codec/tile_layout.h"
#include "codec/wavelet53.h"

namespace vexlor {

class TileDecoder {
 public:
  TileDecoder();

  // Decodes payload (exactly the tile record's payload bytes) into out[0 .. height × width).
  // Nothing outside payload is read and nothing outside out is written; a payload whose
  // header does not fit its length, or whose refinement bits run out, is refused (out may then
  // hold part of the tile). payload and out may share a buffer.
  Status decodeTile(std::span<const uint8_t> payload, std::span<int16_t> out, uint32_t height, uint32_t width);

 private:
  Wavelet53 wavelet_;
  MqDecoder significanceCoder_{16};
  MqDecoder sign_{1};
  TileLayout layout_;
  std::vector<int16_t> coefficients_;
  SignificanceBits significance_;
  std::vector<uint64_t> planes_;  // the magnitude bits and signs, a bit plane each
  bool planesClear_ = true;       // every word of planes_ is 0
  bool depositFast_;
};

}  // namespace vexlor
