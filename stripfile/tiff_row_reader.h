// Delivers rows of a stripped TIFF image, decoded (none, PackBits, CCITT Modified Huffman) and
// converted to the row layout of the streaming path: padded rows, blue-green-red pixels,
// mirrored when the Orientation asks for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/status.h"
#include "stripfile/tiff_directory.h"

namespace vexlor {

class TiffRowReader {
 public:
  static constexpr size_t kChunkSize = 32768;

  // Fills `count` rows of `stride` bytes with file rows first .. first + count - 1 (row 0 is the
  // first row of the first strip). With `reversed`, file row first + i goes to destination row
  // count - 1 - i instead of row i. `dir` must have been accepted by readTiffDirectory and the
  // rows must lie inside the image. Memory is one chunk buffer, whatever the strip size.
  [[nodiscard]] Status readRows(std::FILE* f, const TIFDVar& dir, uint32_t first, uint32_t count, uint8_t* dest,
                                size_t stride, bool reversed);

  // Forgets the position kept for a band that continues the previous one.
  void reset() { resumeValid_ = false; }

  // The pieces of the conversion, exposed for their tests.
  static void swapRedBlue(uint8_t* row, uint32_t width);
  static void mirrorRow(uint8_t* row, uint32_t width, uint32_t bitsPerPixel);

  // Byte source for the decoders: the next byte of the current strip, or -1 at its end.
  int next() {
    if (pos_ == end_ && !refill()) return -1;
    return chunk_[pos_++];
  }

 private:
  void startStrip(uint64_t filePos, uint64_t bytes);
  bool refill();
  bool take(uint8_t* dst, size_t n);
  bool decodeRow(const TIFDVar& dir, uint8_t* row);

  std::FILE* f_ = nullptr;
  bool reverseBits_ = false;   // FillOrder 2: every byte is taken with its bits reversed
  std::vector<uint8_t> chunk_;
  size_t pos_ = 0, end_ = 0;
  uint64_t nextFilePos_ = 0;   // file offset of the first strip byte not yet in the chunk
  uint64_t left_ = 0;          // strip bytes not yet in the chunk

  // Where the previous call stopped inside a strip, so that the next band of a compressed
  // strip goes on from there instead of decoding the strip's first rows again.
  bool resumeValid_ = false;
  uint32_t resumeRow_ = 0;
  uint64_t resumeFilePos_ = 0;
  uint64_t resumeLeft_ = 0;
};

}  // namespace vexlor
