// Writes a decompressed record in the format its sourceFormat names, whatever the path says.
#pragma once

#include "base/report.h"
#include "formats/loaded_image.h"

namespace vexlor {

// The writer's reason when it failed, kIo when sourceFormat names no writer (nothing written
// then). The record's buffers are released on every path.
Status writeDestinationImage(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
