// One worker's tile encoder together with the room a band's payload may need: a payload is
// rarely larger than twice its samples, and when one is the band is coded again with more room.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "codec/tile_encoder.h"

namespace vexlor {

class BandEncoder {
 public:
  // Codes rows × columns samples (transformed in place, as by TileEncoder) at value. The payload
  // stays in payload() until the next call.
  Status encode(int16_t* samples, uint32_t rows, uint32_t columns, float value, bool byQuality,
                TileEncodeResult* result);
  std::span<const uint8_t> payload() const { return std::span(room_).first(size_); }

 private:
  TileEncoder encoder_;
  std::vector<int16_t> keep_;  // the samples as given, for a second try
  std::vector<uint8_t> room_;
  size_t size_ = 0;
};

}  // namespace vexlor
