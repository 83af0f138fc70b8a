// Delivers rows of the TIFF images the strip walk does not decode (other compressions, tiles,
// separate planes, predictors, BigTIFF, an alpha sample) through libtiff, converted to the
// same row layout: padded rows, blue-green-red pixels, mirrored when the Orientation asks.
//
// libtiff reads from the caller's stream through our own client procedures, and its warnings
// and errors go to the Reporter given at open, through handlers registered for this one TIFF
// handle (no process-wide handler is installed or changed). Memory is one strip, or one row of
// tiles, decoded at a time, whatever the image size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/status.h"
#include "stripfile/tiff_directory.h"

typedef struct tiff TIFF;

namespace vexlor {

class LibtiffRows {
 public:
  LibtiffRows() = default;
  ~LibtiffRows();
  LibtiffRows(const LibtiffRows&) = delete;
  LibtiffRows& operator=(const LibtiffRows&) = delete;

  // Opens the file behind `f` with libtiff and checks that it sees the directory `dir` saw.
  [[nodiscard]] Status open(std::FILE* f, const TIFDVar& dir, Reporter& reporter);
  // As TiffRowReader::readRows: file rows first .. first + count - 1 into rows of `stride`
  // bytes, reversed when asked.
  [[nodiscard]] Status readRows(uint32_t first, uint32_t count, uint8_t* dest, size_t stride, bool reversed);

  // libtiff's own messages, for its handlers.
  void said(bool error, const char* module, const std::string& text);

 private:
  [[nodiscard]] Status loadBlock(uint32_t k);
  [[nodiscard]] Status failure(const char* what);

  TIFF* tif_ = nullptr;
  std::FILE* f_ = nullptr;
  Reporter* reporter_ = nullptr;
  std::string lastError_;
  uint32_t width_ = 0, height_ = 0;
  uint32_t spp_ = 1, bps_ = 8;
  bool separate_ = false, tiled_ = false, mirror_ = false;
  uint32_t bitsPerPixel_ = 0;         // delivered: 1, 2, 4, 8 or 24
  uint32_t blockWidth_ = 0;           // tile width, or the image width for strips
  uint32_t blockRows_ = 0;            // tile length or rows per strip
  size_t fileRowBytes_ = 0;           // one full-width row as stored, samples interleaved
  size_t pieceBytes_ = 0;             // one decoded strip or tile of one plane
  std::vector<uint8_t> block_;        // blockRows_ full-width rows of the current block row
  std::vector<uint8_t> piece_;
  uint32_t loaded_ = UINT32_MAX;      // the block row in block_
};

}  // namespace vexlor
