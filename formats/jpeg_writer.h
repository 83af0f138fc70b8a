// JPEG destination files through libjpeg (release-6 interface) at a fixed quality, baseline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/report.h"
#include "formats/loaded_image.h"

namespace vexlor {

// Fills `rows` (height rows of rowLength = 3 × width samples, red, green, blue, top row
// first) from a 24-bit PackedDib of bottom-up blue-green-red rows. False when the block is
// not a 24-bit bitmap holding that many rows.
bool dibToRgbRows(const PackedDib& dib, size_t rowLength, uint8_t* const* rows);

class JpegFileWriter {
 public:
  // One file per call. False for a quality outside 0..100, a missing bitmap or empty path, a
  // destination that cannot be created, or a fatal library error (its message shown under
  // "JPEG Error"); the destination is then left as it was.
  bool writeFromDib(const PackedDib& dib, int quality, const char* path, Reporter& reporter) const;
};

// Writes the record's 24-bit rows as a quality-100 baseline JPEG. Releases the record's
// buffers either way.
Status writeJpeg(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
