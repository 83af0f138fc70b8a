// Writes a decompressed record in the format its sourceFormat names, whatever the path says.
#pragma once

#include "base/report.h"
#include "formats/loaded_image.h"

namespace vexlor {

// 1 written; 0 when the writer failed or sourceFormat names no writer (nothing written then).
// The record's buffers are released on every path.
int writeDestinationImage(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
