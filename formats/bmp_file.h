// Whole BMP files: 8- and 24-bit bottom-up bitmaps loaded for compression and written back
// from a decompressed record with the source's 54 header bytes.
#pragma once

#include <cstdint>
#include <span>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "formats/loaded_image.h"

namespace vexlor {

// 1 loaded, 0 failed ("Open error" shown when the file cannot be opened). Refuses top-down
// bitmaps, compressed bitmaps, bit counts other than 8 and 24, sizes of 0 or beyond the limits,
// and pixel rows that end before the last row.
int loadBmp(LoadedImage& record, const char* path, Reporter& reporter, const ImageLimits& limits = kDefaultLimits);
Status loadBmpData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits = kDefaultLimits);

// Writes sideData, a grey 256-entry table when the kept header says 8 bits, then rawSize bytes
// of pixels. 1 written, 0 not ("open error" when the destination cannot be created).
// Releases the record's buffers either way.
int writeBmp(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
