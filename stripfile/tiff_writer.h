// Writes a little-endian, uncompressed, stripped TIFF file (plain or georeferenced) from rows
// that arrive band by band from top to bottom. Strips hold at most 8192 bytes (one row when a
// row is longer); the directory is written after the last band.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "base/limits.h"
#include "base/status.h"
#include "stripfile/geotiff_record.h"

namespace vexlor {

class TiffWriter {
 public:
  static constexpr uint32_t kMaxStripBytes = 8192;

  // Takes width, height, bits per pixel and palette (and, when `geo`, the GeoTiffRecord) from
  // the header block and writes the file header and the colour map at offset 0.
  [[nodiscard]] Status writeHeader(std::FILE* f, std::span<const uint8_t> block, bool geo, const ImageLimits& limits);
  // Appends rows startRow .. startRow + rowCount - 1, each `stride` bytes in `src`; bands must
  // follow each other without gap. The band that reaches the height finishes the file.
  [[nodiscard]] Status writeRows(std::FILE* f, uint32_t startRow, uint32_t rowCount, std::span<const uint8_t> src);

  uint32_t rowStride() const { return stride_; }
  bool finished() const { return nextRow_ == height_; }

 private:
  [[nodiscard]] Status finish(std::FILE* f);

  bool geo_ = false;
  uint32_t width_ = 0, height_ = 0, bitsPerPixel_ = 0;
  uint32_t byteRowSize_ = 0, stride_ = 0;
  uint32_t rowsPerStrip_ = 0;   // the RowsPerStrip tag value, also when above the height
  uint32_t stripRows_ = 0;      // rows per strip, at most the height
  uint32_t stripCount_ = 0;
  uint32_t dataOffset_ = 0;     // first byte of the first strip
  uint16_t photometric_ = 0;
  uint32_t colourMapValues_ = 0;
  uint32_t nextRow_ = 0;
  uint64_t fileEnd_ = 0;
  std::vector<uint8_t> buffer_;
  GeoTiffRecord record_;
};

}  // namespace vexlor
