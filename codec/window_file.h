// Writing a window of a compressed file as an image file of its own: the window's header block
// (the source's, with the window's size and the georeferencing moved to the window) and rows
// decoded a band of tiles at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/report.h"
#include "base/status.h"
#include "codec/window_decoder.h"
#include "stripfile/geotiff_record.h"
#include "stripfile/strip_image_file.h"

namespace vexlor {

// A window in picture coordinates: x from the left edge, y from the top row, whatever order
// the file keeps its rows in.
struct PictureWindow {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The header block of a streamed file's source, cut to a window: the bitmap header's sizes are
// the window's, and a GeoTIFF record's tie points (or transformation) are moved so that every
// pixel of the window keeps its place on the ground. `block` is the header block the decoder
// read; the result has the same length.
Status windowHeaderBlock(const CompressedImageInfo& info, std::span<const uint8_t> block, const PictureWindow& window,
                         ImageHeaderBlock* out);

// The GeoTiffRecord that the header block of a TIFF source of bitsPerPixel bits keeps.
Status readGeoRecord(uint32_t bitsPerPixel, std::span<const uint8_t> block, GeoTiffRecord* record);

// Decodes the window and writes it beside destinationPath, renamed into place on success: as
// a TIFF (georeferenced when the source was) or a BMP for streamed files, as their source was;
// as a BMP (grey or colour) for whole-image files.
Status decompressWindowToFile(WindowDecoder& decoder, const PictureWindow& window, const std::string& destinationPath,
                              Reporter& reporter = consoleReporter());

}  // namespace vexlor
