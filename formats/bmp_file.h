// Whole BMP files: bitmaps as common tools write them, loaded for compression as 8-bit index
// rows or 24-bit colour rows, and written back from a decompressed record.
#pragma once

#include <cstdint>
#include <span>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "formats/loaded_image.h"

namespace vexlor {

// Reads a BMP file held whole. Information headers of 12 (OS/2 1.x), 16 to 64 (OS/2 2.x), 40,
// 52, 56, 108 and 124 bytes; 1-, 4- and 8-bit palette rows, plain or run-length coded, become
// 8-bit indices (the palette is not kept); 16- and 32-bit rows (5-5-5, bit fields) become
// 24-bit blue, green, red; top-down rows are stored bottom-up. The record's side data is a
// 54-byte header that describes the image as stored here: header size 40, pixel data at 54
// (54 + 1024 for 8 bits, room for the writer's table), the size of that file and the colours
// it uses, with the source's size, resolution and reserved fields. When `reporter` is given,
// dropping a not fully opaque alpha channel is said there.
Status loadBmpData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits = kDefaultLimits,
                   Reporter* reporter = nullptr);

// Rewrites the fields of a kept 54-byte header that say where and how the pixels lie so that
// they describe a file of this header, the writer's table (8 bits) and bottom-up rows: header
// size 40, pixel offset, file size, planes, no compression, image size, colours used and
// important. Width, height, bit count, resolution and reserved fields stay. Files kept by
// older loaders get a valid header this way; headers made by loadBmpData stay as they are.
void describeStoredBitmap(std::span<uint8_t, 54> header);

// Writes sideData (its first 54 bytes described as above), a grey 256-entry table when the
// kept header says 8 bits, then the rows the header describes (rawSize bytes of pixels when
// it describes more). A record without a kept header is not written (kIo); "open error"
// when the destination cannot be created. Releases the record's buffers either way.
Status writeBmp(LoadedImage& record, const char* path, Reporter& reporter);

}  // namespace vexlor
