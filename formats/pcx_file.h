// PCX files of one kind: 8 bits per pixel, one plane, run-length coded, the 256-colour palette
// at the end of the file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "formats/loaded_image.h"

namespace vexlor {

// Decodes into an 8-bit PackedDib. Rows are read at the file's bytes-per-line when it exceeds
// the width (pad bytes skipped). Refuses other depths and plane counts, a missing 0x0C palette
// marker, runs past a row's end and data that ends before the last row.
Status decodePcx(std::span<const uint8_t> file, PackedDib& out, const ImageLimits& limits = kDefaultLimits);

// The 128-byte header, the rows top first (runs of up to 63 within a row), then 0x0C and the
// first 256 colours of the bitmap's table as red, green, blue.
Status encodePcx(const PackedDib& dib, std::vector<uint8_t>& out);

Status loadPcxData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits = kDefaultLimits);

// "open error" when the destination cannot be created. The written palette is the inverted
// grey ramp: index 0 white, 255 black. Releases the record's buffers.
Status writePcx(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
