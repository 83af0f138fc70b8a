// GIF files: the first image of a GIF87a/89a file decoded to a PackedDib, and 8-bit bitmaps
// written as single-image GIF89a files with a grey table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "formats/loaded_image.h"

namespace vexlor {

// Decodes the first image into a PackedDib of 1, 4 or 8 bits per pixel (2, 4..16, 32..256
// table entries). Refuses data that ends before the image is complete or yields more pixels
// than it has, and codes beyond the next free one.
Status decodeGif(std::span<const uint8_t> file, PackedDib& out, const ImageLimits& limits = kDefaultLimits);

// Writes one non-interlaced image of an 8-bit PackedDib (its first 256 colours as the global
// table) as a GIF89a file: LZW with minimum code size 8, 255-byte sub-blocks.
Status encodeGif(const PackedDib& dib, std::vector<uint8_t>& out);

// Images of 1 or 4 bits per pixel are expanded to 8-bit indices.
Status loadGifData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits = kDefaultLimits);

// "open error" when the destination cannot be created. Releases the record's buffers either
// way.
Status writeGif(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
