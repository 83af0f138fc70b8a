// Window decoding: tile places from the checked directory, then only the tiles under the window.
#include "codec/window_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/bytes.h"
#include "codec/codec_engine.h"
#include "base/worker_pool.h"
#include "codec/colour_model.h"
#include "codec/streamed_layout.h"
#include "stripfile/strip_image_file.h"

namespace vexlor {

// Wraps the raw buffer as a span of n bytes, so the input fills the buffer from the given file
// offset; the input's Status is returned unchanged.
Status WindowDecoder::readAt(uint64_t offset, void* data, size_t n) {
  return input_->readAt(offset, {static_cast<uint8_t*>(data), n});
}

// Drops the input and every table an open builds, so a failed open leaves a closed decoder:
// checkWindow then refuses every window because input_ is null. The cache goes back to holding one
// tile.
void WindowDecoder::reset() {
  input_.reset();
  info_ = CompressedImageInfo{};
  places_.clear();
  payloads_.clear();
  headerBlock_.clear();
  cache_.clear();
  cacheLimit_ = 1;
  fileRowBytes_ = 0;
}

// Only opens the file. The overload that takes an input does the reset and all the format checks
// again.
Status WindowDecoder::open(const std::string& path) {
  reset();
  std::unique_ptr<RandomAccessInput> input;
  VEXLOR_RETURN_IF_ERROR(openFileInput(path, &input));
  return open(std::move(input));
}

// Tells the forms apart from the first bytes. A streamed file is looked for first; failing that,
// the bytes must be a full compressed-file header with the marker and a format word other than
// TIFF.
Status WindowDecoder::open(std::unique_ptr<RandomAccessInput> input) {
  reset();
  input_ = std::move(input);
  const uint64_t length = input_->size();
  uint8_t head[CompressedFileHeader::kSize];
  Status s;
  // Fewer than two bytes cannot be recognised as any form.
  if (length < 2) {
    s = Corrupt("not a compressed file");
  } else if (s = readAt(0, head, std::min<uint64_t>(length, sizeof head)); s.ok()) {
    const std::span<const uint8_t> read(head, std::min<uint64_t>(length, sizeof head));
    const CompressedFileHeader h =
        read.size() == sizeof head ? CompressedFileHeader::read(head) : CompressedFileHeader{};
    // Only the bytes actually read are tested, so a short streamed file is still accepted. A start
    // past 0 means the streamed file follows a compressed-file header, whose format word is then
    // kept.
    if (const std::optional<uint64_t> start = streamedFileStart(read)) {
      if (*start != 0) info_.sourceFormat = h.sourceFormat;
      s = openStreamed(*start);
    } else if (length < sizeof head) {
      s = Corrupt("compressed file header is truncated");
    } else if (h.marker != kCompressedFileMarker) {
      s = Corrupt("not a compressed file");
    } else if (h.sourceFormat == kTiffSourceFormat) {
      // The TIFF form's header has every field but the marker and the format word zero; a TIFF
      // word with anything else set is neither form.
      s = Corrupt("the header names a TIFF image but its other fields are not zero");
    } else {
      info_.sourceFormat = h.sourceFormat;
      s = openWholeImage(h);
    }
  }
  // Any failure undoes the partial open, so later calls see a closed decoder rather than
  // half-built tables.
  if (!s.ok()) reset();
  return s;
}

// Treats the whole input as one bare stream from offset 0. No header block is read, and
// sourceFormat stays 0.
Status WindowDecoder::openStream(std::unique_ptr<RandomAccessInput> input) {
  reset();
  input_ = std::move(input);
  const Status s = openCodecStream(0, input_->size());
  if (!s.ok()) reset();
  return s;
}

// Opens the embedded stream first, then replaces what openCodecStream set: the form, the source
// width and the row order. info_.width stays the coded row length.
Status WindowDecoder::openWholeImage(const CompressedFileHeader& fh) {
  CompressedStreamExtent extent;
  VEXLOR_RETURN_IF_ERROR(locateCompressedStream(fh, input_->size(), &extent));
  VEXLOR_RETURN_IF_ERROR(openCodecStream(extent.start, extent.length));
  info_.form = CompressedForm::kWholeImage;
  info_.sourceWidth = wholeImageSourceWidth(info_.width, fh.width);
  info_.bottomUp = true;
  // The source's rows lie one after another at its bitmap stride, whatever the coded rows' length.
  fileRowBytes_ = (uint64_t{info_.sourceWidth} * info_.bitsPerPixel / 8 + 3) / 4 * 4;
  // The side data sits right after the compressed-file header, sideDataSize bytes long.
  headerBlock_.resize(fh.sideDataSize);
  return readAt(CompressedFileHeader::kSize, headerBlock_.data(), headerBlock_.size());
}

Status WindowDecoder::openCodecStream(uint64_t start, uint64_t length) {
  if (length < StreamHeader::kSize) return Corrupt("compressed stream is truncated");

  // The header and directory are read and checked as a full decode checks them (the read is
  // bounded by the largest directory a stream may have); the records stay in the file.
  uint8_t sh[StreamHeader::kSize];
  VEXLOR_RETURN_IF_ERROR(readAt(start, sh, sizeof sh));
  // The entry count comes from a header that has not been checked yet, so it is clamped before it
  // sizes the read. At most kMaxStreamEntries + 1 entries are read, and the read is also cut to
  // the stream's length.
  const uint64_t entries = std::min(StreamHeader::read(sh).entryCount, kMaxStreamEntries + 1);
  std::vector<uint8_t> head(std::min(length, StreamHeader::kSize + entries * TileDirEntry::kSize));
  VEXLOR_RETURN_IF_ERROR(readAt(start, head.data(), head.size()));
  StreamLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamLayout(head, &layout));
  const StreamHeader& header = layout.header;
  // Record positions are checked against the stream's own extent, not the file's, so a stream
  // inside a larger file cannot reach past its end.
  if (layout.streamLength > length) return Corrupt("tile records run past the end of the stream");
  CodecEngine engine;
  // The engine parses the same bytes and checks the tiles' geometry. Only its directory is kept,
  // by reference, while this function runs.
  VEXLOR_RETURN_IF_ERROR(engine.readStream(head));
  VEXLOR_RETURN_IF_ERROR(engine.checkTileGeometry());
  const std::vector<TileDirEntry>& dir = engine.directory();

  const bool colour = header.colour != 0;
  // A colour tile has three consecutive entries, one per plane; a grey tile has one.
  perTile_ = colour ? 3 : 1;
  // Each record in this form starts with two marker bytes ahead of its payload.
  recordMarkers_ = true;
  info_.form = CompressedForm::kBareStream;
  info_.width = info_.sourceWidth = header.width;
  info_.height = header.height;
  info_.bitsPerPixel = colour ? 24 : 8;
  info_.rowBytes = colour ? 3 * header.width : header.width;
  info_.lossy = header.lossy != 0;
  info_.tileWidth = dir[0].tileWidth;
  info_.tileHeight = dir[0].tileHeight;
  fileRowBytes_ = info_.rowBytes;
  // Directory entries per tile row, divided by entries per tile, gives tile positions per row.
  placesPerRow_ = header.entriesPerRow / perTile_;

  payloads_.resize(header.entryCount);
  // Each offset points at the record's marker, and the next record starts 2 + size bytes later.
  // For example, with sizes 100 and 50 the offsets are R and R + 102 past the records start.
  uint64_t at = start + layout.recordsStart;
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    payloads_[i] = {at, dir[i].size};
    at += 2 + uint64_t{dir[i].size};
  }
  // Tiles are placed as a full decode places them: tile rows at multiples of the first tile's
  // height, tiles of a row side by side.
  const uint32_t h0 = dir[0].tileHeight;
  uint32_t index = 0;
  for (uint32_t r = 0; r < header.tileRows; ++r) {
    // x counts pixels. byteX multiplies it by perTile_, so for colour, tiles 64 pixels wide start
    // at bytes 0, 192, 384.
    uint64_t x = 0;
    for (uint32_t c = 0; c < header.entriesPerRow / perTile_; ++c) {
      const TileDirEntry& e = dir[index];
      places_.push_back({x * perTile_, r * h0, e.tileWidth, e.tileHeight, index});
      x += e.tileWidth;
      // firstEntry is the entry of a tile's first plane; its other planes follow it.
      index += perTile_;
    }
  }
  return Status::Ok();
}

Status WindowDecoder::openStreamed(uint64_t start) {
  StreamedLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamedLayout(*input_, start, &layout));
  const StreamedFileHeader& h = layout.header;
  const StreamedTiling& t = layout.tiling;
  // Start, size and header are kept for readPreview, which locates the preview from them.
  streamedStart_ = start;
  streamedSize_ = layout.fileSize;
  streamedHeader_ = h;
  perTile_ = t.perTile;
  info_.form = CompressedForm::kStreamed;
  info_.sourceKind = h.sourceKind;
  info_.width = info_.sourceWidth = h.width;
  info_.height = h.height;
  info_.bitsPerPixel = h.bitsPerPixel;
  info_.rowBytes = layout.rowStride;
  // Only BMP sources keep their rows bottom first.
  info_.bottomUp = h.sourceKind == kKindBmp;
  info_.lossy = !isLosslessRequest(h.rateValue, h.byQuality != 0);
  info_.hasRate = true;
  info_.rateValue = h.rateValue;
  info_.byQuality = h.byQuality != 0;
  // A grey sample is one byte. At 4 bits it holds 2 pixels, so a nominal tile 256 samples wide
  // reports 512 pixels.
  const uint32_t pixelsPerSample = t.colour ? 1 : 8 / h.bitsPerPixel;
  info_.tileWidth = t.nominalWidth * pixelsPerSample;
  info_.tileHeight = t.nominalHeight;
  if (h.hasPreview) {
    info_.previewWidth = h.previewWidth;
    info_.previewHeight = h.previewHeight;
  }

  fileRowBytes_ = info_.rowBytes;
  placesPerRow_ = t.columns;
  payloads_.resize(h.entryCount);
  // The layout gives payload offsets relative to the streamed file's start, so start is added.
  for (uint32_t i = 0; i < h.entryCount; ++i) payloads_[i] = {start + layout.payloadOffset[i], layout.directory[i].size};
  uint32_t index = 0;
  for (uint32_t r = 0; r < t.tileRows; ++r) {
    for (uint32_t c = 0; c < t.columns; ++c) {
      // Every column starts at a multiple of the nominal width. tileWidth(c) and tileHeight(r)
      // give the actual extent, which is larger for the last column and row.
      places_.push_back({uint64_t{c} * t.nominalWidth * t.perTile, r * t.nominalHeight, t.tileWidth(c),
                         t.tileHeight(r), index});
      index += t.perTile;
    }
  }
  // The header block's offset is also relative to the streamed file's start.
  headerBlock_.resize(h.headerBlockLength);
  return readAt(start + h.headerBlockOffset, headerBlock_.data(), headerBlock_.size());
}

// Reads all of a place's entries into one buffer, back to back, each with its marker bytes when
// the form has them. decodeRecords walks the buffer with the same sizes.
Status WindowDecoder::readRecords(uint32_t place, std::vector<uint8_t>* records) {
  const TilePlace& p = places_[place];
  const size_t skip = recordMarkers_ ? 2 : 0;
  size_t total = 0;
  for (uint32_t b = 0; b < perTile_; ++b) total += skip + payloads_[p.firstEntry + b].size;
  records->resize(total);
  size_t at = 0;
  for (uint32_t b = 0; b < perTile_; ++b) {
    const Payload& pl = payloads_[p.firstEntry + b];
    VEXLOR_RETURN_IF_ERROR(readAt(pl.offset, records->data() + at, skip + pl.size));
    // Both marker bytes must match before the payload is trusted as a record.
    if (recordMarkers_ && ((*records)[at] != kRecordMarkerByte || (*records)[at + 1] != kRecordMarkerByte))
      return Corrupt("tile record without its marker");
    at += skip + pl.size;
  }
  return Status::Ok();
}

// Each entry decodes into its own plane of tileWidth × tileHeight samples. fromPlanes then
// interleaves the planes into bytes, with rows tileWidth × perTile_ bytes apart.
Status WindowDecoder::decodeRecords(TileWork& work, uint32_t place, std::span<const uint8_t> records, uint8_t* out) const {
  const TilePlace& p = places_[place];
  const size_t n = size_t{p.tileWidth} * p.tileHeight;
  const size_t skip = recordMarkers_ ? 2 : 0;
  work.planes.resize(perTile_ * n);
  size_t at = 0;
  for (uint32_t b = 0; b < perTile_; ++b) {
    const uint32_t size = payloads_[p.firstEntry + b].size;
    // The subspan skips the marker bytes. Note that the tile decoder takes the height before the
    // width.
    VEXLOR_RETURN_IF_ERROR(work.decoder.decodeTile(records.subspan(at + skip, size),
                                                   std::span<int16_t>(work.planes).subspan(b * n, n), p.tileHeight,
                                                   p.tileWidth));
    at += skip + size;
  }
  ColourModel::fromPlanes(work.planes.data(), p.tileWidth, p.tileHeight, p.tileWidth, p.tileHeight, perTile_ == 3, out,
                          size_t{p.tileWidth} * perTile_);
  return Status::Ok();
}

// The cache is kept least recently used first. A hit moves the tile to the back; a miss evicts the
// front once cacheLimit_ tiles are held. The returned pointer is into cache_ and is used by
// callers before the next call.
Status WindowDecoder::decodeTile(uint32_t place, const uint8_t** bytes) {
  for (size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i].place != place) continue;
    // The most recently used tile goes last, so that the first one is the one to give up.
    std::rotate(cache_.begin() + static_cast<ptrdiff_t>(i), cache_.begin() + static_cast<ptrdiff_t>(i) + 1, cache_.end());
    *bytes = cache_.back().bytes.data();
    return Status::Ok();
  }
  VEXLOR_RETURN_IF_ERROR(readRecords(place, &records_));
  const TilePlace& p = places_[place];
  CachedTile tile;
  // Reusing the evicted entry keeps its byte buffer's allocation. If the decode then fails, the
  // evicted tile is lost and nothing is cached in its place.
  if (cache_.size() >= cacheLimit_) {
    tile = std::move(cache_.front());
    cache_.erase(cache_.begin());
  }
  tile.bytes.resize(size_t{p.tileWidth} * perTile_ * p.tileHeight);
  VEXLOR_RETURN_IF_ERROR(decodeRecords(work_, place, records_, tile.bytes.data()));
  tile.place = place;
  cache_.push_back(std::move(tile));
  *bytes = cache_.back().bytes.data();
  return Status::Ok();
}

// The sums are taken in 64 bits, so x + width near 2^32 cannot wrap around and pass the test. A
// zero width or height is reported before any edge test.
WindowFit windowFit(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pictureWidth,
                    uint32_t pictureHeight) {
  if (width == 0 || height == 0) return WindowFit::kEmpty;
  if (uint64_t{x} + width > pictureWidth || uint64_t{y} + height > pictureHeight) return WindowFit::kPastEdge;
  return WindowFit::kInside;
}

Status checkWindowBounds(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pictureWidth,
                         uint32_t pictureHeight) {
  switch (windowFit(x, y, width, height, pictureWidth, pictureHeight)) {
    case WindowFit::kInside: break;
    case WindowFit::kEmpty: return InvalidArgument("the window is empty");
    case WindowFit::kPastEdge: return InvalidArgument("the window reaches past the edge of the image");
  }
  return Status::Ok();
}

// Checks that a file is open, the window's bounds, the stride, and the size of out. The last row
// needs only outRowBytes, while earlier rows need a full stride.
Status WindowDecoder::checkWindow(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pictureWidth,
                                  std::span<const uint8_t> out, size_t& stride) const {
  if (!input_) return InvalidArgument("no compressed file is open");
  VEXLOR_RETURN_IF_ERROR(checkWindowBounds(x, y, width, height, pictureWidth, info_.height));
  const uint64_t outRowBytes = windowRowBytes(width);
  if (stride == 0) stride = static_cast<size_t>(outRowBytes);
  if (stride < outRowBytes) return InvalidArgument("stride is shorter than a row of the window");
  // Dividing avoids the overflow of stride × height. For example, height 3, stride 100 and 60-byte
  // rows need (260 − 60) / 100 ≥ 2, so 260 bytes. height − 1 cannot wrap because an empty window
  // was already refused.
  if (out.size() < outRowBytes || (out.size() - outRowBytes) / stride < height - 1)
    return TooSmall("the output buffer is smaller than the window");
  return Status::Ok();
}

Status WindowDecoder::decode(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::span<uint8_t> out,
                             size_t stride) {
  VEXLOR_RETURN_IF_ERROR(checkWindow(x, y, width, height, info_.width, out, stride));
  const uint64_t outRowBytes = windowRowBytes(width);

  // The window's bytes within a decoded row; a sub-byte window that does not start on a byte
  // is gathered first and shifted into place.
  const uint32_t bpp = info_.bitsPerPixel;
  // For example, at 1 bit per pixel with x = 3 and width 10: bitX = 3, byteX0 = 0, byteX1 = 2,
  // shift = 3, spanBytes = 2. At 24 bits, x = 5 gives byte 15 and shift 0.
  const uint64_t bitX = uint64_t{x} * bpp;
  const uint64_t byteX0 = bitX / 8, byteX1 = (bitX + uint64_t{width} * bpp + 7) / 8;
  const unsigned shift = static_cast<unsigned>(bitX % 8);
  const size_t spanBytes = static_cast<size_t>(byteX1 - byteX0);
  uint8_t* target = out.data();
  size_t targetStride = stride;
  if (shift != 0) {
    staging_.assign(spanBytes * height, 0);
    target = staging_.data();
    targetStride = spanBytes;
  }
  // Only each row's span is zeroed, so stride padding in out is left as it was. Bytes that no tile
  // covers stay zero.
  for (uint32_t r = 0; r < height; ++r) std::memset(target + size_t{r} * targetStride, 0, spanBytes);

  // The tiles under the window, in directory order, and what of each lands in the window.
  std::vector<uint32_t> touched;
  // Tile and window overlap when both their byte ranges and their row ranges (half-open)
  // intersect. Places go row by row, so the touched tiles of one tile row stay adjacent, which the
  // grouping below relies on.
  for (uint32_t i = 0; i < places_.size(); ++i) {
    const TilePlace& p = places_[i];
    const uint64_t tileBytes = uint64_t{p.tileWidth} * perTile_;
    if (std::max(byteX0, p.byteX) < std::min(byteX1, p.byteX + tileBytes) &&
        std::max<uint64_t>(y, p.y) < std::min<uint64_t>(uint64_t{y} + height, uint64_t{p.y} + p.tileHeight))
      touched.push_back(i);
  }
  // Copies the intersection of tile and window, row by row. Both sides are offset from their own
  // origins: the window's byteX0 and y, and the tile's byteX and y.
  auto copyOut = [&](uint32_t i, const uint8_t* tile) {
    const TilePlace& p = places_[i];
    const uint64_t tileBytes = uint64_t{p.tileWidth} * perTile_;
    const uint64_t bx0 = std::max(byteX0, p.byteX), bx1 = std::min(byteX1, p.byteX + tileBytes);
    const uint64_t ry0 = std::max<uint64_t>(y, p.y), ry1 = std::min<uint64_t>(uint64_t{y} + height, uint64_t{p.y} + p.tileHeight);
    for (uint64_t row = ry0; row < ry1; ++row)
      std::memcpy(target + (row - y) * targetStride + (bx0 - byteX0), tile + (row - p.y) * tileBytes + (bx0 - p.byteX),
                  static_cast<size_t>(bx1 - bx0));
  };

  // No more threads than touched tiles, and at least one.
  const unsigned threads =
      static_cast<unsigned>(std::min<size_t>(resolveThreadCount(threads_), std::max<size_t>(touched.size(), 1)));
  // One thread goes through decodeTile and its cache. The parallel path bypasses the cache and
  // decodes every touched tile anew.
  if (threads <= 1) {
    for (const uint32_t i : touched) {
      const uint8_t* tile = nullptr;
      VEXLOR_RETURN_IF_ERROR(decodeTile(i, &tile));
      copyOut(i, tile);
    }
  } else {
    // A tile row at a time: its records are read here in file order, then decoded on the
    // workers, each tile straight into its own columns of the window.
    std::vector<std::vector<uint8_t>> records;
    // One TileWork per worker, indexed by the worker number pool.run passes, so no tile decoder or
    // buffer is shared between workers.
    std::vector<TileWork> works(threads);
    WorkerPool pool(threads);
    for (size_t first = 0; first < touched.size();) {
      size_t last = first;
      while (last < touched.size() && places_[touched[last]].y == places_[touched[first]].y) ++last;
      records.resize(last - first);
      // The reads stay on this thread, in file order, through the single input.
      for (size_t k = first; k < last; ++k) VEXLOR_RETURN_IF_ERROR(readRecords(touched[k], &records[k - first]));
      VEXLOR_RETURN_IF_ERROR(pool.run(last - first, [&](unsigned worker, size_t k) {
        TileWork& work = works[worker];
        const uint32_t i = touched[first + k];
        const TilePlace& p = places_[i];
        work.tile.resize(size_t{p.tileWidth} * perTile_ * p.tileHeight);
        VEXLOR_RETURN_IF_ERROR(decodeRecords(work, i, records[k], work.tile.data()));
        copyOut(i, work.tile.data());
        return Status::Ok();
      }));
      first = last;
    }
  }

  // Each output byte takes the remaining bits of one staged byte and the high bits of the next.
  // With shift 3, dst[0] = src[0] << 3 | src[1] >> 5, and the high bits are dropped by the cast.
  // Past the span, the next byte counts as 0.
  if (shift != 0) {
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* src = staging_.data() + size_t{r} * spanBytes;
      uint8_t* dst = out.data() + size_t{r} * stride;
      for (uint64_t k = 0; k < outRowBytes; ++k) {
        const unsigned hi = src[k], lo = k + 1 < spanBytes ? src[k + 1] : 0;
        dst[k] = static_cast<uint8_t>((hi << shift) | (lo >> (8 - shift)));
      }
    }
  }
  // Bits past the window's last pixel are zero.
  const unsigned tailBits = static_cast<unsigned>((uint64_t{width} * bpp) % 8);
  if (tailBits != 0) {
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - tailBits));
    for (uint32_t r = 0; r < height; ++r) out[size_t{r} * stride + outRowBytes - 1] &= mask;
  }
  return Status::Ok();
}

Status WindowDecoder::copyDecodedBytes(uint32_t row, uint64_t offset, uint64_t n, uint8_t* dst) {
  // The tile row comes from the first tile's height, clamped to the last tile row, because that
  // row absorbs the leftover rows. For example, with 256-row tiles and 600 rows, row 550 gives 2,
  // which is clamped to 1.
  const uint32_t tileRows = static_cast<uint32_t>(places_.size() / placesPerRow_);
  const uint32_t tileRow = std::min(row / places_[0].tileHeight, tileRows - 1);
  for (uint32_t i = tileRow * placesPerRow_; i < (tileRow + 1) * placesPerRow_; ++i) {
    const TilePlace& p = places_[i];
    const uint64_t tileBytes = uint64_t{p.tileWidth} * perTile_;
    const uint64_t b0 = std::max(offset, p.byteX), b1 = std::min(offset + n, p.byteX + tileBytes);
    if (b0 >= b1) continue;
    const uint8_t* tile = nullptr;
    VEXLOR_RETURN_IF_ERROR(decodeTile(i, &tile));
    std::memcpy(dst + (b0 - offset), tile + (row - p.y) * tileBytes + (b0 - p.byteX), static_cast<size_t>(b1 - b0));
  }
  return Status::Ok();
}

// Each output row's bytes start at (row + r) × fileRowBytes_ in the source rows laid end to end,
// and are copied piece by piece from whichever coded rows hold them.
Status WindowDecoder::decodeFileRows(uint32_t x, uint32_t row, uint32_t width, uint32_t height, std::span<uint8_t> out,
                                     size_t stride) {
  if (fileRowBytes_ == info_.rowBytes) return decode(x, row, width, height, out, stride);
  // A whole-image colour file of a width that is not a multiple of 4: the coded rows are cut
  // from the source's rows laid end to end at their bitmap stride, so a source row may start
  // inside one coded row and end in the next.
  VEXLOR_RETURN_IF_ERROR(checkWindow(x, row, width, height, info_.sourceWidth, out, stride));
  const uint64_t outRowBytes = windowRowBytes(width);
  // The rows of a window touch the tiles of two tile rows at a time.
  cacheLimit_ = 2 * size_t{placesPerRow_};
  Status s;
  for (uint32_t r = 0; r < height && s.ok(); ++r) {
    uint64_t at = (uint64_t{row} + r) * fileRowBytes_ + uint64_t{x} * info_.bitsPerPixel / 8;
    uint64_t left = outRowBytes;
    uint8_t* dst = out.data() + size_t{r} * stride;
    while (left > 0 && s.ok()) {
      // For example, with fileRowBytes_ 32 and rowBytes 30, file row 1 starts at byte 32: offset 2
      // of coded row 1 gives 28 bytes, then offset 0 of coded row 2 gives the last 2.
      const uint64_t codedRow = at / info_.rowBytes, offset = at % info_.rowBytes;
      const uint64_t n = std::min(left, info_.rowBytes - offset);
      s = copyDecodedBytes(static_cast<uint32_t>(codedRow), offset, n, dst);
      at += n;
      dst += n;
      left -= n;
    }
  }
  cacheLimit_ = 1;
  if (cache_.size() > 1) cache_.erase(cache_.begin(), cache_.end() - 1);
  return s;
}

Status WindowDecoder::decodePicture(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::span<uint8_t> out,
                                    size_t stride) {
  VEXLOR_RETURN_IF_ERROR(checkPictureWindow(x, y, width, height, out, stride));
  const size_t rowBytes = static_cast<size_t>(windowRowBytes(width));
  // In a bottom-up file, picture row y is file row height − 1 − y, so the window's first file row
  // is height − y − window height. For example, 100 rows, y 10 and 5 rows give file rows 85 to 89,
  // with 89 as the top.
  VEXLOR_RETURN_IF_ERROR(decodeFileRows(x, info_.bottomUp ? info_.height - y - height : y, width, height, out, stride));
  if (info_.bottomUp) {
    // Reverses the rows in place, swapping only each row's rowBytes so stride padding is
    // untouched. A window of one row is left as it is.
    for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(out.begin() + static_cast<ptrdiff_t>(top * stride),
                       out.begin() + static_cast<ptrdiff_t>(top * stride + rowBytes),
                       out.begin() + static_cast<ptrdiff_t>(bottom * stride));
  }
  return Status::Ok();
}

// The preview's location is derived from the header and file size kept at open, relative to the
// streamed file's start. Its pixels are copied as stored, 3 bytes each for 24-bit files and 1
// otherwise.
Status WindowDecoder::readPreview(StreamedPreview* preview) {
  if (!input_) return InvalidArgument("no compressed file is open");
  if (info_.form != CompressedForm::kStreamed) return Unsupported("the file holds no preview");
  uint64_t start = 0, bytes = 0;
  VEXLOR_RETURN_IF_ERROR(locateStreamedPreview(streamedHeader_, streamedSize_, &start, &bytes));
  preview->width = streamedHeader_.previewWidth;
  preview->height = streamedHeader_.previewHeight;
  preview->bytesPerPixel = info_.bitsPerPixel == 24 ? 3 : 1;
  preview->pixels.resize(static_cast<size_t>(bytes));
  return readAt(streamedStart_ + start, preview->pixels.data(), preview->pixels.size());
}

}  // namespace vexlor
