// The codec engine: one object per compression or decompression call, holding the tiling,
// the directory and the work planes; and the in-memory entry points built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/status.h"
#include "codec/colour_model.h"
#include "codec/stream_format.h"

namespace vexlor {

inline constexpr uint32_t kNominalTileSize = 256;

// Lossless is requested by a quality of exactly 10 or a ratio of exactly 1.
constexpr bool isLosslessRequest(float value, bool byQuality) { return value == (byQuality ? 10.0f : 1.0f); }

struct CodecParams {
  uint32_t tileWidth = 0, tileHeight = 0;  // nominal tile size
  uint32_t width = 0, height = 0;          // image size in pixels (width as coded) and rows
  uint32_t bands = 0;
  uint64_t pixelCount = 0;
  float value = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t tileRows = 0;
  uint32_t entriesPerRow = 0;
  uint32_t entryCount = 0;
  uint32_t widthRemainder = 0, heightRemainder = 0;
  bool byQuality = true;
};

// Told that output rows [first, first + count) hold their final bytes: in row order, one call
// at a time, possibly on a worker thread. A failure stops the decoding and is its result.
using RowsDone = std::function<Status(uint32_t first, uint32_t count)>;

// Told that output rows [first, first + count) are decoded, at rows.data() + i × stride for row
// first + i: the rows are the engine's, valid during the call only and reused for later rows.
// Called as RowsDone is.
using LentRowsDone = std::function<Status(uint32_t first, uint32_t count, std::span<const uint8_t> rows, size_t stride)>;

// Asked to put source rows [first, first + count) in place before any tile reads them: in row
// order, one call at a time, on the calling thread, while the workers code the rows put in place
// before. A failure stops the compression and is its result.
using FillRows = std::function<Status(uint32_t first, uint32_t count)>;

// Asked to write source rows [first, first + count) into rows the coder lends: row first + i at
// rows.data() + i * stride, its bytes packed. Called as FillRows is; the lent rows are the
// coder's and are reused for later rows once every tile has taken its input from them.
using FillLentRows = std::function<Status(uint32_t first, uint32_t count, std::span<uint8_t> rows, size_t stride)>;

// Takes the stream's bytes at offset from its start. Records come in order at rising offsets,
// each once, possibly on a worker thread but one call at a time; the header and directory come
// last, at offset 0, once every record is in. A failure stops the compression and is its result.
using WriteStream = std::function<Status(size_t offset, std::span<const uint8_t> bytes)>;

class CodecEngine {
 public:
  CodecEngine() = default;
  CodecEngine(const CodecEngine&) = delete;
  CodecEngine& operator=(const CodecEngine&) = delete;

  // Compression: tiling, lossless flag, work planes and directory for a width × height image.
  Status setUp(uint32_t height, uint32_t width, uint32_t bitsPerPixel, uint32_t bands, float value, bool byQuality);
  // The tile loop on `threads` workers (0: one per available processor); the stream goes to
  // destination, its length to outSize. The stream is the same whatever the thread count.
  // With fill, the source's rows are asked for a tile row at a time as the coding reaches them.
  Status encodeTiles(std::span<const uint8_t> source, std::span<uint8_t> destination, size_t* outSize,
                     unsigned threads = 0, const FillRows& fill = nullptr);
  // The tile loop on rows the engine lends to fill, a tile row at a time: two tile rows' worth
  // at most, whatever the image's height.
  Status encodeTiles(const FillLentRows& fill, std::span<uint8_t> destination, size_t* outSize, unsigned threads = 0);
  // The same with the stream handed to write piece by piece instead of put into one buffer.
  Status encodeTiles(const FillLentRows& fill, const WriteStream& write, size_t* outSize, unsigned threads = 0);
  // Frees every buffer the engine holds; safe to call twice.
  void releaseBuffers();

  void addDirEntry(uint32_t index, uint32_t tileRow, uint32_t column, uint32_t tileHeight, uint32_t tileWidth,
                   uint32_t offset, uint32_t size);

  // Decompression: reads and checks the header and directory, then decodes every tile.
  Status readStream(std::span<const uint8_t> stream);
  Status decodeTiles(std::span<const uint8_t> stream, std::span<uint8_t> output, unsigned threads = 0,
                     const RowsDone& rowsDone = nullptr);
  // The tile loop into rows the engine lends, handed to done a tile row at a time: two tile
  // rows' worth at most, whatever the image's height, so that the image is never held whole.
  Status decodeTiles(std::span<const uint8_t> stream, const LentRowsDone& done, unsigned threads = 0);
  // After readStream: checks that the directory agrees with the header and that every tile,
  // placed the way decodeTiles places it, lies inside the image.
  Status checkTileGeometry() const;

  const CodecParams* params() const { return params_.get(); }
  const std::vector<TileDirEntry>& directory() const { return directory_; }
  bool lossy() const { return lossy_ != 0; }
  bool colour() const { return colour_ != 0; }

 private:
  Status encodeTiles(std::span<const uint8_t> source, const FillRows& fill, const FillLentRows& lent,
                     const WriteStream& write, size_t* outSize, unsigned threads);
  // Into output (whole), or with lent into the engine's rows.
  Status decodeTiles(std::span<const uint8_t> stream, std::span<uint8_t> output, const LentRowsDone& lent,
                     unsigned threads, const RowsDone& rowsDone);
  // Bytes of the header and directory, where the first record starts.
  size_t recordsStart() const;

  std::unique_ptr<CodecParams> params_;
  std::vector<TileDirEntry> directory_;
  StreamLayout layout_;
  uint32_t rowBytes_ = 0;
  uint32_t entriesPerRow_ = 0, tileRows_ = 0;
  uint8_t lossy_ = 0;
  uint32_t colour_ = 0;
  ColourModel colourModel_;
};

// Compresses height rows of width × bitsPerPixel / 8 bytes (grey: 8 bits, 1 band; colour:
// 24 bits, 3 bands) into a stream in destination. value is a quality (0..10) when byQuality,
// else a ratio. Fails with TooSmall when the stream would not fit the destination; outSize is
// written only on success. Tiles are coded on `threads` workers (0: one per processor this
// process may run on; 1: on the calling thread alone); the stream does not depend on it.
// fill, when given, is asked for the source's rows a tile row at a time, so that a caller can
// read them in while the rows before are coded; source must already span the whole image.
Status compressImage(std::span<const uint8_t> source, uint32_t height, uint32_t width, uint32_t bitsPerPixel,
                     uint32_t bands, std::span<uint8_t> destination, size_t* outSize, float value, bool byQuality,
                     unsigned threads = 0, const FillRows& fill = nullptr);

// compressImage whose source is never held whole: fill is asked for each tile row's rows and
// writes them into rows the coder lends (two tile rows' worth at most), so that a caller reads
// or makes the image while the rows before are coded.
Status compressLentRows(uint32_t height, uint32_t width, uint32_t bitsPerPixel, uint32_t bands,
                        std::span<uint8_t> destination, size_t* outSize, float value, bool byQuality,
                        unsigned threads, const FillLentRows& fill);

// compressLentRows whose stream is handed to write piece by piece (see WriteStream), so that
// a caller can write it out without holding it whole; outSize receives its length.
Status compressLentRows(uint32_t height, uint32_t width, uint32_t bitsPerPixel, uint32_t bands, float value,
                        bool byQuality, unsigned threads, const FillLentRows& fill, const WriteStream& write,
                        size_t* outSize);

// Decodes a whole stream into rows of width (× 3 for colour) bytes. Every read is bounded by
// the stream and every write by the output. threads as for compressImage. rowsDone, when
// given, is told of each tile row's rows as they are done, so a caller can write them out
// while later ones are decoded.
Status decompressStream(std::span<const uint8_t> stream, std::span<uint8_t> output, unsigned threads = 0,
                        const RowsDone& rowsDone = nullptr);

// decompressStream into rows the decoder lends (two tile rows' worth at most), handed to done a
// tile row at a time, so that a caller writes the image out without holding it whole.
Status decompressLentRows(std::span<const uint8_t> stream, unsigned threads, const LentRowsDone& done);

}  // namespace vexlor
