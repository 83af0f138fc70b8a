// In-memory compression and decompression: tiling, colour transform, per-band rates, and the
// stream's directory and records around the tile payloads.
#include "codec/codec_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "codec/tile_layout.h"

namespace vexlor {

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
  const size_t maxTile = size_t{p.tileHeight + p.heightRemainder} * (p.tileWidth + p.widthRemainder);
  work_.assign(3 * maxTile, 0);
  directory_.assign(p.entryCount, TileDirEntry{});
  rowMultiplier_ = 1;
  return Status::Ok();
}

void CodecEngine::releaseBuffers() {
  params_.reset();
  directory_ = {};
  work_ = {};
}

void CodecEngine::gatherTile(uint32_t index, uint32_t rows, uint32_t rowBytes, size_t stride, size_t xOffset,
                             uint32_t rowMultiplier, uint8_t* out, const uint8_t* source) const {
  const uint8_t* src =
      source + size_t{index / entriesPerRow_} * params_->tileHeight * stride * rowMultiplier + xOffset;
  for (uint32_t r = 0; r < rows; ++r) {
    std::memcpy(out, src, rowBytes);
    src += stride;
    out += rowBytes;
  }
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

Status CodecEngine::encodeTiles(std::span<const uint8_t> source, std::span<uint8_t> destination, size_t* outSize) {
  const CodecParams& p = *params_;
  if (source.size() / rowBytes_ < p.height) return InvalidArgument("source buffer smaller than the image");
  const size_t recordsStart = StreamHeader::kSize + size_t{p.entryCount} * TileDirEntry::kSize;
  if (recordsStart > destination.size()) return TooSmall("compressed stream does not fit the destination");

  const size_t maxTile = size_t{p.tileHeight + p.heightRemainder} * (p.tileWidth + p.widthRemainder);
  std::vector<uint8_t> gather(maxTile * p.bands);
  TileEncoder encoder;
  size_t cursor = recordsStart;
  uint64_t recordTotal = 0;
  uint32_t index = 0;
  const uint32_t columns = p.entriesPerRow / p.bands;

  for (uint32_t r = 0; r < p.tileRows; ++r) {
    const uint32_t h = r + 1 == p.tileRows ? p.tileHeight + p.heightRemainder : p.tileHeight;
    size_t xOffset = 0;
    for (uint32_t c = 0; c < columns; ++c) {
      const uint32_t w = c + 1 == columns ? p.tileWidth + p.widthRemainder : p.tileWidth;
      const size_t n = size_t{w} * h;
      gatherTile(index, h, w * p.bands, rowBytes_, xOffset, rowMultiplier_, gather.data(), source.data());
      xOffset += size_t{w} * p.bands;
      int16_t* planes = work_.data();
      ColourModel::toPlanes(gather.data(), size_t{w} * p.bands, w, h, colour_ != 0, planes);
      for (uint32_t b = 0; b < p.bands; ++b) {
        const float bandValue =
            colour_ ? ColourModel::colourBandValue(p.value, static_cast<int>(b), p.byQuality, lossy_ != 0) : p.value;
        if (cursor + 2 > destination.size()) return TooSmall("compressed stream does not fit the destination");
        TileEncodeResult result;
        VEXLOR_RETURN_IF_ERROR(encoder.encodeTile(planes + b * n, h, w, bandValue, p.byQuality,
                                                  destination.subspan(cursor + 2), &result));
        if (recordTotal + 2 + result.payloadSize > std::numeric_limits<uint32_t>::max())
          return Unsupported("compressed stream would exceed 4 GiB");
        addDirEntry(index, r, colour_ ? 3 * c + b : c, h, w, static_cast<uint32_t>(recordTotal),
                    static_cast<uint32_t>(result.payloadSize));
        destination[cursor] = destination[cursor + 1] = kRecordMarkerByte;
        cursor += 2 + result.payloadSize;
        recordTotal += 2 + result.payloadSize;
        ++index;
      }
    }
  }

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
  header.write(destination.data());
  for (uint32_t i = 0; i < p.entryCount; ++i)
    directory_[i].write(destination.data() + StreamHeader::kSize + size_t{i} * TileDirEntry::kSize);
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

Status CodecEngine::decodeTiles(std::span<const uint8_t> stream, std::span<uint8_t> output) {
  const StreamHeader& h = layout_.header;
  VEXLOR_RETURN_IF_ERROR(checkTileGeometry());
  if (layout_.streamLength > stream.size()) return Corrupt("tile records run past the end of the stream");
  const size_t width = h.width;
  const size_t rowBytes = colour_ ? 3 * width : width;
  if (output.size() / rowBytes < h.height) return TooSmall("output buffer smaller than the image");

  size_t maxTile = 0;
  for (const TileDirEntry& e : directory_) maxTile = std::max(maxTile, size_t{e.tileWidth} * e.tileHeight);
  work_.assign(3 * maxTile, 0);
  TileDecoder decoder;
  const size_t h0 = directory_[0].tileHeight;
  const uint32_t perTile = colour_ ? 3 : 1;
  size_t cursor = layout_.recordsStart;
  uint32_t index = 0;
  for (uint32_t r = 0; r < h.tileRows; ++r) {
    size_t x = 0;  // in pixels
    for (uint32_t c = 0; c < h.entriesPerRow / perTile; ++c) {
      const uint32_t tw = directory_[index].tileWidth, th = directory_[index].tileHeight;
      const size_t n = size_t{tw} * th;
      for (uint32_t b = 0; b < perTile; ++b) {
        const TileDirEntry& e = directory_[index];
        if (stream[cursor] != kRecordMarkerByte || stream[cursor + 1] != kRecordMarkerByte)
          return Corrupt("tile record without its marker");
        VEXLOR_RETURN_IF_ERROR(decoder.decodeTile(stream.subspan(cursor + 2, e.size),
                                                  std::span<int16_t>(work_).subspan(b * n, n), th, tw));
        cursor += 2 + size_t{e.size};
        ++index;
      }
      ColourModel::fromPlanes(work_.data(), tw, th, tw, th, colour_ != 0,
                              output.data() + r * h0 * rowBytes + x * perTile, rowBytes);
      x += tw;
    }
  }
  return Status::Ok();
}

Status compressImage(std::span<const uint8_t> source, uint32_t height, uint32_t width, uint32_t bitsPerPixel,
                     uint32_t bands, std::span<uint8_t> destination, size_t* outSize, float value, bool byQuality) {
  CodecEngine engine;
  Status s = engine.setUp(height, width, bitsPerPixel, bands, value, byQuality);
  if (s.ok()) s = engine.encodeTiles(source, destination, outSize);
  engine.releaseBuffers();
  return s;
}

Status decompressStream(std::span<const uint8_t> stream, std::span<uint8_t> output) {
  CodecEngine engine;
  Status s = engine.readStream(stream);
  if (s.ok()) s = engine.decodeTiles(stream, output);
  engine.releaseBuffers();
  return s;
}

}  // namespace vexlor
