// Decoding a window of a compressed file: only the tiles the window touches are read (found by
// the directory) and decoded, one at a time, so memory follows the window and one tile rather
// than the image. Both forms of the file are read: the whole-image form (24-byte header, side
// data, stream) and the TIFF form (24-byte header, then the streamed file); a streamed file on
// its own is accepted as well, and so is a bare stream (header, directory, records) through
// openStream. The bytes come from a file or any other RandomAccessInput.
//
// Windows are given in the rows and pixels of a full decode of the file and come out in its
// row layout: rows in the order a full decode has them (file order: bottom row first for
// whole-image files and BMP sources, top row first for TIFF sources, as given for bare streams), pixels of
// bitsPerPixel bits (24-bit pixels in blue, green, red order; 1- and 4-bit pixels packed from
// the high bit, the window's first pixel in the high bit of its row's first byte, unused low
// bits of the last byte zero). A window's bytes equal the same pixels of a full decode.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/random_access_input.h"
#include "base/status.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"
#include "codec/tile_decoder.h"

namespace vexlor {

enum class CompressedForm { kWholeImage, kStreamed, kBareStream };

// The one rule for a window's bounds, whoever takes it (the decoder, the window file, the C
// interface): width × height pixels at (x, y) must be nonempty and lie inside a picture of
// pictureWidth × pictureHeight.
enum class WindowFit { kInside, kEmpty, kPastEdge };
WindowFit windowFit(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pictureWidth,
                    uint32_t pictureHeight);
// The same as a Status: kInvalidArgument for a window that is empty or reaches past the edge.
Status checkWindowBounds(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pictureWidth,
                         uint32_t pictureHeight);

struct CompressedImageInfo {
  CompressedForm form = CompressedForm::kWholeImage;
  uint16_t sourceFormat = 0;  // the compressed-file header's word (0 for a bare streamed file)
  uint16_t sourceKind = 0;    // streamed files: 19778 BMP, 42 TIFF, 129 georeferenced TIFF
  uint32_t width = 0;         // pixels per decoded row (whole-image files: the coded row length)
  uint32_t height = 0;        // rows
  uint32_t sourceWidth = 0;   // the source's own width (whole-image files round it up to 4)
  uint32_t bitsPerPixel = 0;  // 1, 4, 8 or 24
  uint32_t rowBytes = 0;      // bytes of one row of a full decode
  bool bottomUp = false;      // row 0 of a full decode is the picture's bottom row
  bool lossy = false;
  bool hasRate = false;       // streamed files keep the request: rateValue, byQuality
  float rateValue = 0;
  bool byQuality = false;
  // Pixel extent of a nominal tile, and of the first tile in each direction; tiles of the last
  // column and row absorb the remainder.
  uint32_t tileWidth = 0, tileHeight = 0;
  uint32_t previewWidth = 0, previewHeight = 0;  // of the stored preview; 0 without one
};

class WindowDecoder {
 public:
  WindowDecoder() = default;
  ~WindowDecoder() = default;
  WindowDecoder(const WindowDecoder&) = delete;
  WindowDecoder& operator=(const WindowDecoder&) = delete;

  // Opens a compressed file and reads and checks its headers and directory; no payload is read.
  Status open(const std::string& path);
  Status open(std::unique_ptr<RandomAccessInput> input);
  // Opens a bare stream as the in-memory codec writes it (rows in the order it was given them,
  // no header block).
  Status openStream(std::unique_ptr<RandomAccessInput> input);
  const CompressedImageInfo& info() const { return info_; }

  // Worker threads a window of several tiles may use: 0 as many as the process may run on,
  // 1 none besides the caller. The bytes never depend on it.
  void setThreads(unsigned threads) { threads_ = threads; }

  // Bytes of one row of a window `width` pixels wide.
  uint64_t windowRowBytes(uint32_t width) const { return (uint64_t{width} * info_.bitsPerPixel + 7) / 8; }
  // What decodePicture refuses before decoding: a window outside the picture (sourceWidth ×
  // height), a stride shorter than the window's row (kInvalidArgument) or an `out` too small
  // for the window (kTooSmall). A stride of 0 is set to the window's row bytes.
  Status checkPictureWindow(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::span<const uint8_t> out,
                            size_t& stride) const {
    return checkWindow(x, y, width, height, info_.sourceWidth, out, stride);
  }
  // Decodes the window of width × height pixels at (x, y) into out, rows `stride` bytes apart
  // (0: windowRowBytes(width)). A window that is empty or reaches past the image is refused.
  Status decode(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::span<uint8_t> out, size_t stride = 0);
  // The same in the rows of the decoded file rather than the coded rows. They differ only for
  // whole-image colour files whose width is not a multiple of 4, whose coded rows are cut from
  // the source's bitmap rows laid end to end; x + width may reach sourceWidth.
  Status decodeFileRows(uint32_t x, uint32_t row, uint32_t width, uint32_t height, std::span<uint8_t> out,
                        size_t stride = 0);
  // The same for a window of the picture: x from the left edge, y from the top row, out's rows
  // top first, whatever order the file keeps its rows in; at most sourceWidth pixels wide.
  Status decodePicture(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::span<uint8_t> out,
                       size_t stride = 0);

  // Streamed files: the source's header block (bitmap header, palette, GeoTIFF record for TIFF
  // sources). Whole-image files: the side data.
  std::span<const uint8_t> headerBlock() const { return headerBlock_; }
  // The preview a streamed file of a large image keeps (rows in the order of a full decode).
  Status readPreview(StreamedPreview* preview);

 private:
  // One tile position: its place in decoded bytes and rows, and its directory entries.
  struct TilePlace {
    uint64_t byteX = 0;
    uint32_t y = 0;
    uint32_t tileWidth = 0, tileHeight = 0;  // in samples: bytes of the row, or pixels for colour
    uint32_t firstEntry = 0;
  };
  struct Payload {
    uint64_t offset = 0;  // in the file
    uint32_t size = 0;
  };

  void reset();
  // Refuses a window that is empty, reaches past pictureWidth × height or does not fit `out`;
  // sets a stride of 0 to the window's row bytes.
  Status checkWindow(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pictureWidth,
                     std::span<const uint8_t> out, size_t& stride) const;
  Status openWholeImage(const CompressedFileHeader& header);
  Status openCodecStream(uint64_t start, uint64_t length);
  Status openStreamed(uint64_t start);
  // What one decoding thread keeps between tiles.
  struct TileWork {
    TileDecoder decoder;
    std::vector<int16_t> planes;
    std::vector<uint8_t> tile;
  };
  // The records of a tile's entries, read one after another.
  Status readRecords(uint32_t place, std::vector<uint8_t>* records);
  // Decodes them into out, tileWidth × perTile bytes a row; touches nothing but work and out.
  Status decodeRecords(TileWork& work, uint32_t place, std::span<const uint8_t> records, uint8_t* out) const;
  // The decoded bytes of a tile, from the cache of the cacheLimit_ tiles used last or decoded now.
  Status decodeTile(uint32_t place, const uint8_t** bytes);
  // Bytes [offset, offset + n) of decoded row `row` into dst.
  Status copyDecodedBytes(uint32_t row, uint64_t offset, uint64_t n, uint8_t* dst);
  Status readAt(uint64_t offset, void* data, size_t n);

  std::unique_ptr<RandomAccessInput> input_;
  CompressedImageInfo info_;
  uint32_t perTile_ = 1;
  bool recordMarkers_ = false;  // whole-image records carry 'U','U' before each payload
  uint64_t streamedStart_ = 0, streamedSize_ = 0;
  StreamedFileHeader streamedHeader_;
  std::vector<TilePlace> places_;
  std::vector<Payload> payloads_;
  std::vector<uint8_t> headerBlock_;

  TileWork work_;
  std::vector<uint8_t> records_;
  struct CachedTile {
    int64_t place = -1;
    std::vector<uint8_t> bytes;
  };
  std::vector<CachedTile> cache_;  // least recently used first
  size_t cacheLimit_ = 1;
  unsigned threads_ = 1;
  uint32_t placesPerRow_ = 0;
  uint64_t fileRowBytes_ = 0;  // bytes of a row of the decoded file's own rows
  std::vector<uint8_t> staging_;
};

}  // namespace vexlor
