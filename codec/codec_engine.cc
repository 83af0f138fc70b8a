// In-memory compression and decompression: tiling, colour transform, per-band rates, and the
// stream's directory and records around the tile payloads.
#include "codec/codec_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/file_io.h"
#include "base/worker_pool.h"
#include "codec/band_encoder.h"
#include "codec/tile_decoder.h"
#include "codec/tile_layout.h"

namespace vexlor {
namespace {

// What each worker keeps from tile to tile.
struct EncodeWorker {
  BandEncoder coder;
  std::vector<int16_t> planes;
};
struct DecodeWorker {
  TileDecoder decoder;
  // Not cleared: the tile decoder writes every sample of a band it decodes, and a grey
  // stream's worker takes one band's room, not three.
  std::unique_ptr<int16_t[]> planes;
};

// Rows the engine lends a tile row at a time: a slot of the tallest tile row's rows for each
// tile row in flight, tile row r in slot r % slots(). Two slots let the caller's thread work on
// one tile row while the workers code the other; one worker, or one tile row, needs one. Not
// cleared: each slot's rows are written whole before they are read.
class RowRing {
 public:
  RowRing(bool used, unsigned workers, uint32_t tileRows, size_t slotBytes)
      : slots_(!used ? 0 : (workers == 1 || tileRows == 1) ? 1 : 2),
        slotBytes_(slotBytes),
        rows_(slots_ == 0 ? nullptr : allocateWorking(slots_ * slotBytes)) {
    if (rows_) populateForWriting(rows_.get(), slots_ * slotBytes);
  }
  // True when the ring is used and its rows could not be allocated.
  bool failed() const { return slots_ != 0 && !rows_; }
  uint32_t slots() const { return slots_; }
  uint8_t* slot(size_t r) const { return rows_.get() + (r % slots_) * slotBytes_; }

 private:
  uint32_t slots_;
  size_t slotBytes_;
  LargeBlock rows_;
};

// One tile's bands, coded: their records (marker and payload) one after another.
struct CodedTile {
  std::vector<uint8_t> bytes;
  std::array<uint32_t, 3> sizes{};
};

}  // namespace

Status CodecEngine::setUp(uint32_t height, uint32_t width, uint32_t bitsPerPixel, uint32_t bands, float value,
                          bool byQuality) {
  if (!((bitsPerPixel == 8 && bands == 1) || (bitsPerPixel == 24 && bands == 3)))
    return InvalidArgument("only 8-bit grey and 24-bit colour images can be compressed");
  if (width == 0 || height == 0) return InvalidArgument("image has no pixels");
  if (std::isnan(value)) return InvalidArgument("quality or ratio is not a number");
  if (!byQuality && !(value > 0.0f && std::isfinite(value))) return InvalidArgument("ratio must be positive");
  params_ = std::make_unique<CodecParams>();
  CodecParams& p = *params_;
  p.height = height;
  p.width = width;
  p.bands = bands;
  p.bitsPerPixel = bitsPerPixel & 0xFF;
  p.value = value;
  p.byQuality = byQuality;
  p.tileWidth = p.tileHeight = kNominalTileSize;
  if (kNominalTileSize > width || kNominalTileSize > height) {
    p.tileWidth = width;
    p.tileHeight = height;
  }
  if (!tileSizeValid(uint64_t{p.tileWidth} + width % p.tileWidth, uint64_t{p.tileHeight} + height % p.tileHeight))
    return Unsupported("image too large to be coded as a single tile");
  lossy_ = 1;
  if (isLosslessRequest(value, byQuality)) lossy_ = 0;
  colour_ = bitsPerPixel == 24 ? 1 : 0;
  rowBytes_ = colour_ ? 3 * width : width;
  p.entriesPerRow = (width / p.tileWidth) * (colour_ ? 3 : 1);
  p.widthRemainder = width % p.tileWidth;
  p.tileRows = height / p.tileHeight;
  p.heightRemainder = height % p.tileHeight;
  p.pixelCount = static_cast<uint32_t>(width * height);  // kept in 32 bits, as stored
  const uint64_t entries = uint64_t{p.tileRows} * p.entriesPerRow;
  if (entries > std::numeric_limits<uint32_t>::max()) return Unsupported("too many tiles");
  p.entryCount = static_cast<uint32_t>(entries);
  entriesPerRow_ = p.entriesPerRow;
  tileRows_ = p.tileRows;
  directory_.assign(p.entryCount, TileDirEntry{});
  return Status::Ok();
}

void CodecEngine::releaseBuffers() {
  params_.reset();
  directory_ = {};
}

void CodecEngine::addDirEntry(uint32_t index, uint32_t tileRow, uint32_t column, uint32_t tileHeight,
                              uint32_t tileWidth, uint32_t offset, uint32_t size) {
  const CodecParams& p = *params_;
  TileDirEntry& e = directory_[index];
  e.entryCount = p.entryCount;
  e.index = index;
  e.imageHeight = p.height;
  e.imageWidth = p.width;
  e.tileWidth = tileWidth;
  e.tileHeight = tileHeight;
  e.bitsPerPixel = static_cast<uint8_t>(p.bitsPerPixel);
  e.x = (column / p.bands) * p.tileWidth;
  e.y = p.tileHeight * tileRow;
  e.tileRow = tileRow;
  e.column = column;
  e.offset = offset;
  e.size = size;
}

namespace {

// A sink that puts the stream's pieces into one buffer.
WriteStream intoBuffer(std::span<uint8_t> destination) {
  return [destination](size_t offset, std::span<const uint8_t> bytes) {
    if (offset > destination.size() || bytes.size() > destination.size() - offset)
      return TooSmall("compressed stream does not fit the destination");
    std::memcpy(destination.data() + offset, bytes.data(), bytes.size());
    return Status::Ok();
  };
}

}  // namespace

Status CodecEngine::encodeTiles(std::span<const uint8_t> source, std::span<uint8_t> destination, size_t* outSize,
                                unsigned threads, const FillRows& fill) {
  if (source.size() / rowBytes_ < params_->height) return InvalidArgument("source buffer smaller than the image");
  if (recordsStart() > destination.size()) return TooSmall("compressed stream does not fit the destination");
  return encodeTiles(source, fill, nullptr, intoBuffer(destination), outSize, threads);
}

Status CodecEngine::encodeTiles(const FillLentRows& fill, std::span<uint8_t> destination, size_t* outSize,
                                unsigned threads) {
  if (recordsStart() > destination.size()) return TooSmall("compressed stream does not fit the destination");
  return encodeTiles({}, nullptr, fill, intoBuffer(destination), outSize, threads);
}

Status CodecEngine::encodeTiles(const FillLentRows& fill, const WriteStream& write, size_t* outSize,
                                unsigned threads) {
  return encodeTiles({}, nullptr, fill, write, outSize, threads);
}

size_t CodecEngine::recordsStart() const {
  return StreamHeader::kSize + size_t{params_->entryCount} * TileDirEntry::kSize;
}

// Takes the source whole (fill may bring its rows in a tile row at a time), or, with lent, a
// tile row at a time into rows the engine lends.
Status CodecEngine::encodeTiles(std::span<const uint8_t> source, const FillRows& fill, const FillLentRows& lent,
                                const WriteStream& write, size_t* outSize, unsigned threads) {
  const CodecParams& p = *params_;

  const uint32_t columns = p.entriesPerRow / p.bands;
  const size_t maxTile = size_t{p.tileHeight + p.heightRemainder} * (p.tileWidth + p.widthRemainder);
  auto tileWidth = [&](uint32_t c) { return c + 1 == columns ? p.tileWidth + p.widthRemainder : p.tileWidth; };
  auto tileHeight = [&](uint32_t r) { return r + 1 == p.tileRows ? p.tileHeight + p.heightRemainder : p.tileHeight; };

  const size_t tileCount = size_t{p.tileRows} * columns;
  const unsigned workerCount = static_cast<unsigned>(std::min<uint64_t>(resolveThreadCount(threads), tileCount));
  std::vector<EncodeWorker> workers(workerCount);

  // Lent rows: a slot is refilled only once every tile of the row before it there has finished
  // (the fill writes every byte of a row before a tile reads it).
  const RowRing ring(lent != nullptr, workerCount, p.tileRows, size_t{p.tileHeight + p.heightRemainder} * rowBytes_);
  if (ring.failed()) return OutOfMemory("out of memory");
  const uint32_t slots = ring.slots();
  auto tileRowStart = [&](uint32_t r) -> const uint8_t* {
    return lent ? ring.slot(r) : source.data() + size_t{r} * p.tileHeight * rowBytes_;
  };

  auto codeTile = [&](unsigned worker, size_t i, CodedTile& out) {
    EncodeWorker& w = workers[worker];
    if (w.planes.empty()) w.planes.resize(p.bands * maxTile);
    const uint32_t r = static_cast<uint32_t>(i / columns), c = static_cast<uint32_t>(i % columns);
    const uint32_t tw = tileWidth(c), th = tileHeight(r);
    const size_t n = size_t{tw} * th;
    const uint8_t* at = tileRowStart(r) + size_t{c} * p.tileWidth * p.bands;
    ColourModel::toPlanes(at, rowBytes_, tw, th, colour_ != 0, w.planes.data());
    for (uint32_t b = 0; b < p.bands; ++b) {
      const float bandValue =
          colour_ ? ColourModel::colourBandValue(p.value, static_cast<int>(b), p.byQuality, lossy_ != 0) : p.value;
      TileEncodeResult result;
      VEXLOR_RETURN_IF_ERROR(w.coder.encode(w.planes.data() + b * n, th, tw, bandValue, p.byQuality, &result));
      out.bytes.insert(out.bytes.end(), 2, kRecordMarkerByte);
      out.bytes.insert(out.bytes.end(), w.coder.payload().begin(), w.coder.payload().end());
      out.sizes[b] = static_cast<uint32_t>(result.payloadSize);
    }
    return Status::Ok();
  };

  // Puts tile i's records into the stream and its entries into the directory; tiles come here
  // in tile order.
  size_t cursor = recordsStart();
  uint64_t recordTotal = 0;
  uint32_t index = 0;
  auto placeTile = [&](size_t i, const CodedTile& tile) {
    const uint32_t r = static_cast<uint32_t>(i / columns), c = static_cast<uint32_t>(i % columns);
    for (uint32_t b = 0; b < p.bands; ++b) {
      const uint32_t size = tile.sizes[b];
      if (recordTotal + 2 + size > std::numeric_limits<uint32_t>::max())
        return Unsupported("compressed stream would exceed 4 GiB");
      addDirEntry(index, r, colour_ ? 3 * c + b : c, tileHeight(r), tileWidth(c), static_cast<uint32_t>(recordTotal),
                  size);
      recordTotal += 2 + size;
      ++index;
    }
    VEXLOR_RETURN_IF_ERROR(write(cursor, tile.bytes));
    cursor += tile.bytes.size();
    return Status::Ok();
  };

  // Tiles finish in any order and are placed in tile order as they become ready, while the
  // other workers go on coding; no worker waits for a batch's slowest tile. A placed tile's
  // bytes are freed at once.
  std::vector<CodedTile> coded(tileCount);
  InOrder placing(tileCount, [&](size_t t) {
    VEXLOR_RETURN_IF_ERROR(placeTile(t, coded[t]));
    coded[t] = CodedTile{};
    return Status::Ok();
  });
  const WorkerPool::Item item = [&](unsigned worker, size_t i) {
    VEXLOR_RETURN_IF_ERROR(codeTile(worker, i, coded[i]));
    return placing.finished(i);
  };
  Status coding;
  {
    WorkerPool pool(workerCount);
    if (!fill && !lent) {
      coding = pool.run(tileCount, item);
    } else {
      // A tile row's tiles are handed out once its rows are in; the workers code those while
      // the caller's thread brings in the next rows. A single worker codes each tile row as
      // soon as it is in, while its rows are still in the cache.
      pool.start(tileCount, item, 0);
      for (uint32_t r = 0; r < p.tileRows; ++r) {
        // A slot is refilled once the tiles of the row that used it have finished; meanwhile
        // the caller's thread codes tiles of the rows that are in.
        if (lent && r >= slots && !pool.workUntilFinished(size_t{r - slots + 1} * columns).ok()) break;
        const Status s = lent ? lent(r * p.tileHeight, tileHeight(r),
                                     std::span<uint8_t>(ring.slot(r), size_t{tileHeight(r)} * rowBytes_), rowBytes_)
                              : fill(r * p.tileHeight, tileHeight(r));
        if (!s.ok()) {
          pool.cancel(s);
          break;
        }
        const size_t ready = size_t{r + 1} * columns;
        pool.release(ready);
        if (pool.size() == 1 && !pool.workUntilFinished(ready).ok()) break;
      }
      coding = pool.finish();
    }
  }
  VEXLOR_RETURN_IF_ERROR(placing.failure());
  VEXLOR_RETURN_IF_ERROR(coding);

  StreamHeader header;
  header.height = p.height;
  header.width = p.width;
  header.bands = p.bands;
  header.colour = static_cast<uint8_t>(colour_);
  header.lossy = lossy_;
  header.tileRows = p.tileRows;
  header.entriesPerRow = p.entriesPerRow;
  header.pixelCount = p.pixelCount;
  header.entryCount = p.entryCount;
  std::vector<uint8_t> head(recordsStart());
  header.write(head.data());
  for (uint32_t i = 0; i < p.entryCount; ++i)
    directory_[i].write(head.data() + StreamHeader::kSize + size_t{i} * TileDirEntry::kSize);
  VEXLOR_RETURN_IF_ERROR(write(0, head));
  *outSize = cursor;
  return Status::Ok();
}

Status CodecEngine::readStream(std::span<const uint8_t> stream) {
  VEXLOR_RETURN_IF_ERROR(readStreamLayout(stream, &layout_));
  const StreamHeader& h = layout_.header;
  colour_ = h.colour ? 1 : 0;
  lossy_ = h.lossy;
  tileRows_ = h.tileRows;
  entriesPerRow_ = h.entriesPerRow;
  directory_.resize(h.entryCount);
  for (uint32_t i = 0; i < h.entryCount; ++i) directory_[i] = directoryEntry(stream, i);
  return Status::Ok();
}

// Checks that the directory agrees with the header and that every tile, placed the way the
// decoder places it, lies inside the image; so decoding never writes outside the output.
Status CodecEngine::checkTileGeometry() const {
  const StreamHeader& h = layout_.header;
  if (h.entryCount == 0 || h.height == 0) return Corrupt("stream holds no tiles");
  if (uint64_t{h.tileRows} * h.entriesPerRow != h.entryCount) return Corrupt("directory disagrees with the header");
  if (colour_ ? h.entriesPerRow % 3 != 0 : h.bands != 1) return Corrupt("unsupported band layout");
  const uint32_t width = directory_[0].imageWidth;
  if (width != h.width || width == 0) return Corrupt("directory disagrees with the header");
  const uint64_t h0 = directory_[0].tileHeight;
  const uint32_t perTile = colour_ ? 3 : 1;
  uint32_t index = 0;
  for (uint32_t r = 0; r < h.tileRows; ++r) {
    uint64_t x = 0;
    for (uint32_t c = 0; c < h.entriesPerRow / perTile; ++c) {
      const TileDirEntry& e = directory_[index];
      for (uint32_t b = 0; b < perTile; ++b) {
        const TileDirEntry& eb = directory_[index + b];
        if (eb.tileWidth != e.tileWidth || eb.tileHeight != e.tileHeight)
          return Corrupt("bands of one tile differ in size");
      }
      if (!tileSizeValid(e.tileWidth, e.tileHeight)) return Corrupt("tile size out of range");
      if (r * h0 + e.tileHeight > h.height || x + e.tileWidth > width) return Corrupt("tile lies outside the image");
      x += e.tileWidth;
      index += perTile;
    }
  }
  return Status::Ok();
}

Status CodecEngine::decodeTiles(std::span<const uint8_t> stream, std::span<uint8_t> output, unsigned threads,
                                const RowsDone& rowsDone) {
  return decodeTiles(stream, output, nullptr, threads, rowsDone);
}

Status CodecEngine::decodeTiles(std::span<const uint8_t> stream, const LentRowsDone& done, unsigned threads) {
  return decodeTiles(stream, {}, done, threads, nullptr);
}

Status CodecEngine::decodeTiles(std::span<const uint8_t> stream, std::span<uint8_t> output, const LentRowsDone& lent,
                                unsigned threads, const RowsDone& rowsDone) {
  const StreamHeader& h = layout_.header;
  VEXLOR_RETURN_IF_ERROR(checkTileGeometry());
  if (layout_.streamLength > stream.size()) return Corrupt("tile records run past the end of the stream");
  const size_t width = h.width;
  const size_t rowBytes = colour_ ? 3 * width : width;
  if (!lent && output.size() / rowBytes < h.height) return TooSmall("output buffer smaller than the image");

  const uint32_t perTile = colour_ ? 3 : 1;
  const uint32_t columns = h.entriesPerRow / perTile;
  const size_t tileCount = size_t{h.tileRows} * columns;
  // Where each tile's first record starts, and its column in pixels.
  struct Place {
    size_t record, x;
  };
  std::vector<Place> places(tileCount);
  size_t maxTile = 0;
  size_t cursor = layout_.recordsStart;
  const size_t h0 = directory_[0].tileHeight;
  auto rowHeight = [&](uint32_t r) { return r + 1 < h.tileRows ? h0 : h.height - r * h0; };
  bool gaps = false;      // whether the tiles leave part of the image unwritten
  bool overlaps = false;  // whether a tile reaches into the next tile row's rows
  for (uint32_t r = 0, index = 0; r < h.tileRows; ++r) {
    size_t x = 0;
    for (uint32_t c = 0; c < columns; ++c) {
      places[size_t{r} * columns + c] = {cursor, x};
      x += directory_[index].tileWidth;
      gaps |= directory_[index].tileHeight < rowHeight(r);
      overlaps |= directory_[index].tileHeight > rowHeight(r);
      maxTile = std::max(maxTile, size_t{directory_[index].tileWidth} * directory_[index].tileHeight);
      for (uint32_t b = 0; b < perTile; ++b, ++index) cursor += 2 + size_t{directory_[index].size};
    }
    gaps |= x != width;
  }
  std::unique_ptr<uint8_t[]> whole;
  if (lent && (gaps || overlaps)) {
    // A stream whose tiles do not each fill their own tile row's rows (none this codec writes)
    // is decoded whole, then handed on from there.
    whole = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * h.height);
    output = {whole.get(), rowBytes * h.height};
  }
  const bool lending = lent && !whole;
  // A stream whose tiles cover the image writes every byte of it, so the output needs no
  // clearing (a caller's fresh buffer is not touched twice); one that leaves gaps gets zeros
  // there rather than whatever the buffer held.
  if (gaps) std::memset(output.data(), 0, rowBytes * h.height);

  // Where tiles overlap, the bytes that stay are those of the tile decoded last, so such a
  // stream is decoded in tile order on one thread: two workers would race for those bytes.
  const unsigned workerCount =
      overlaps ? 1u : static_cast<unsigned>(std::min<size_t>(resolveThreadCount(threads), tileCount));

  // Lent rows: a tile row is handed out only once every tile row before it that used its slot
  // has been handed on (without gaps the tiles write every byte of their rows).
  const RowRing ring(lending, workerCount, h.tileRows, std::max(h0, rowHeight(h.tileRows - 1)) * rowBytes);
  if (ring.failed()) return OutOfMemory("out of memory");
  const uint32_t slots = ring.slots();
  auto tileRowStart = [&](size_t r) { return lending ? ring.slot(r) : output.data() + r * h0 * rowBytes; };

  std::vector<DecodeWorker> workers(workerCount);
  auto decodeTile = [&](unsigned worker, size_t t) {
    DecodeWorker& w = workers[worker];
    if (!w.planes) {
      w.planes = std::make_unique_for_overwrite<int16_t[]>(perTile * maxTile);
      populateForWriting(w.planes.get(), perTile * maxTile * sizeof(int16_t));
    }
    const size_t r = t / columns;
    const size_t first = t * perTile;
    const uint32_t tw = directory_[first].tileWidth, th = directory_[first].tileHeight;
    const size_t n = size_t{tw} * th;
    size_t at = places[t].record;
    for (uint32_t b = 0; b < perTile; ++b) {
      const TileDirEntry& e = directory_[first + b];
      if (stream[at] != kRecordMarkerByte || stream[at + 1] != kRecordMarkerByte)
        return Corrupt("tile record without its marker");
      VEXLOR_RETURN_IF_ERROR(w.decoder.decodeTile(stream.subspan(at + 2, e.size),
                                                  std::span<int16_t>(w.planes.get() + b * n, n), th, tw));
      at += 2 + size_t{e.size};
    }
    ColourModel::fromPlanes(w.planes.get(), tw, th, tw, th, colour_ != 0,
                            tileRowStart(r) + places[t].x * perTile, rowBytes);
    return Status::Ok();
  };
  // A tile row's rows are done once its last tile is: tiles only reach down, and tiles of
  // earlier rows are done before it is handed on.
  const bool handOn = rowsDone || lent;
  std::vector<std::atomic<uint32_t>> tilesLeft(handOn ? h.tileRows : 0);
  for (auto& left : tilesLeft) left.store(columns, std::memory_order_relaxed);
  InOrder handing(handOn ? h.tileRows : 0, [&](size_t r) {
    const uint32_t first = static_cast<uint32_t>(r * h0), count = static_cast<uint32_t>(rowHeight(static_cast<uint32_t>(r)));
    if (!lent) return rowsDone(first, count);
    return lent(first, count, {tileRowStart(r), count * rowBytes}, rowBytes);
  });
  const WorkerPool::Item item = [&](unsigned worker, size_t t) {
    VEXLOR_RETURN_IF_ERROR(decodeTile(worker, t));
    const size_t r = t / columns;
    if (!handOn || tilesLeft[r].fetch_sub(1, std::memory_order_acq_rel) != 1) return Status::Ok();
    return handing.finished(r);
  };
  Status decoding;
  {
    WorkerPool pool(workerCount);
    if (!lending || slots >= h.tileRows) {
      decoding = pool.run(tileCount, item);
    } else {
      // Tile row r is handed out once every tile of row r − slots has finished: a row is
      // handed on inside the item of one of its own tiles or of an earlier row's, so by then
      // its slot has been handed on too. Meanwhile the caller's thread decodes tiles.
      pool.start(tileCount, item, 0);
      for (uint32_t r = 0; r < h.tileRows; ++r) {
        if (r >= slots && !pool.workUntilFinished(size_t{r - slots + 1} * columns).ok()) break;
        pool.release(size_t{r + 1} * columns);
      }
      decoding = pool.finish();
    }
  }
  VEXLOR_RETURN_IF_ERROR(handing.failure());
  return decoding;
}

Status compressImage(std::span<const uint8_t> source, uint32_t height, uint32_t width, uint32_t bitsPerPixel,
                     uint32_t bands, std::span<uint8_t> destination, size_t* outSize, float value, bool byQuality,
                     unsigned threads, const FillRows& fill) {
  CodecEngine engine;
  Status s = engine.setUp(height, width, bitsPerPixel, bands, value, byQuality);
  if (s.ok()) s = engine.encodeTiles(source, destination, outSize, threads, fill);
  engine.releaseBuffers();
  return s;
}

Status compressLentRows(uint32_t height, uint32_t width, uint32_t bitsPerPixel, uint32_t bands,
                        std::span<uint8_t> destination, size_t* outSize, float value, bool byQuality,
                        unsigned threads, const FillLentRows& fill) {
  CodecEngine engine;
  Status s = engine.setUp(height, width, bitsPerPixel, bands, value, byQuality);
  if (s.ok()) s = engine.encodeTiles(fill, destination, outSize, threads);
  engine.releaseBuffers();
  return s;
}

Status compressLentRows(uint32_t height, uint32_t width, uint32_t bitsPerPixel, uint32_t bands, float value,
                        bool byQuality, unsigned threads, const FillLentRows& fill, const WriteStream& write,
                        size_t* outSize) {
  CodecEngine engine;
  Status s = engine.setUp(height, width, bitsPerPixel, bands, value, byQuality);
  if (s.ok()) s = engine.encodeTiles(fill, write, outSize, threads);
  engine.releaseBuffers();
  return s;
}

Status decompressStream(std::span<const uint8_t> stream, std::span<uint8_t> output, unsigned threads,
                        const RowsDone& rowsDone) {
  CodecEngine engine;
  Status s = engine.readStream(stream);
  if (s.ok()) s = engine.decodeTiles(stream, output, threads, rowsDone);
  engine.releaseBuffers();
  return s;
}

Status decompressLentRows(std::span<const uint8_t> stream, unsigned threads, const LentRowsDone& done) {
  CodecEngine engine;
  Status s = engine.readStream(stream);
  if (s.ok()) s = engine.decodeTiles(stream, done, threads);
  engine.releaseBuffers();
  return s;
}

}  // namespace vexlor
