// Coding a band with room that grows until its payload fits.
#include "codec/band_encoder.h"

#include <algorithm>

namespace vexlor {

Status BandEncoder::encode(int16_t* samples, uint32_t rows, uint32_t columns, float value, bool byQuality,
                           TileEncodeResult* result) {
  const size_t n = size_t{rows} * columns;
  // Room starts at 4 bytes per sample plus 4096 and doubles after each kTooSmall. A 64×64 band
  // starts with 20480 bytes.
  size_t capacity = 4 * n + 4096;
  keep_.assign(samples, samples + n);
  size_ = 0;
  for (;;) {
    if (room_.size() < capacity) room_.resize(capacity);
    const Status s = encoder_.encodeTile(samples, rows, columns, value, byQuality,
                                         std::span(room_).first(capacity), result);
    if (s.ok()) break;
    if (s.code() != StatusCode::kTooSmall) return s;
    capacity *= 2;
    // encodeTile transforms the samples in place, so the retry must start again from the kept
    // originals.
    std::copy(keep_.begin(), keep_.end(), samples);
  }
  size_ = result->payloadSize;
  return Status::Ok();
}

}  // namespace vexlor
