// Window decoding: tile places from the checked directory, then only the tiles under the window.
#include "codec/window_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/bytes.h"
#include "codec/codec_engine.h"
#include "codec/colour_model.h"
#include "codec/streamed_layout.h"
#include "stripfile/strip_image_file.h"

namespace vexlor {

Status WindowDecoder::readAt(uint64_t offset, void* data, size_t n) {
  if (n == 0) return Status::Ok();
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
      fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0 || std::fread(data, 1, n, file_.get()) != n)
    return IoError("cannot read the compressed file");
  return Status::Ok();
}

Status WindowDecoder::open(const std::string& path) {
  file_.reset();
  info_ = CompressedImageInfo{};
  places_.clear();
  payloads_.clear();
  headerBlock_.clear();
  tileInBuffer_ = -1;
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) return IoError("cannot open the compressed file");
  if (fseeko(file_.get(), 0, SEEK_END) != 0) return IoError("cannot read the compressed file");
  const off_t end = ftello(file_.get());
  if (end < 0) return IoError("cannot read the compressed file");
  const uint64_t length = static_cast<uint64_t>(end);
  uint8_t head[CompressedFileHeader::kSize];
  if (length < 2) return Corrupt("not a compressed file");
  VEXLOR_RETURN_IF_ERROR(readAt(0, head, std::min<uint64_t>(length, sizeof head)));
  Status s;
  if (loadU16Le(head) == kStreamedMagic) {
    s = openStreamed(0);
  } else {
    if (length < sizeof head) return Corrupt("compressed file header is truncated");
    const CompressedFileHeader h = CompressedFileHeader::read(head);
    if (h.marker != kCompressedFileMarker) return Corrupt("not a compressed file");
    info_.sourceFormat = h.sourceFormat;
    // The TIFF form is told by its format word alone, as every reader of the file tells it.
    constexpr uint16_t kTiffForm = 0x4949;
    s = h.sourceFormat == kTiffForm ? openStreamed(CompressedFileHeader::kSize) : openWholeImage(length);
  }
  if (!s.ok()) file_.reset();
  return s;
}

Status WindowDecoder::openWholeImage(uint64_t fileLength) {
  uint8_t head[CompressedFileHeader::kSize];
  VEXLOR_RETURN_IF_ERROR(readAt(0, head, sizeof head));
  const CompressedFileHeader fh = CompressedFileHeader::read(head);
  CompressedStreamExtent extent;
  VEXLOR_RETURN_IF_ERROR(locateCompressedStream(fh, fileLength, &extent));
  if (extent.length < StreamHeader::kSize) return Corrupt("compressed stream is truncated");

  // The header and directory are read and checked as a full decode checks them (the read is
  // bounded by the largest directory a stream may have); the records stay in the file.
  uint8_t sh[StreamHeader::kSize];
  VEXLOR_RETURN_IF_ERROR(readAt(extent.start, sh, sizeof sh));
  const uint64_t entries = std::min(StreamHeader::read(sh).entryCount, kMaxStreamEntries + 1);
  std::vector<uint8_t> head2(std::min(extent.length, StreamHeader::kSize + entries * TileDirEntry::kSize));
  VEXLOR_RETURN_IF_ERROR(readAt(extent.start, head2.data(), head2.size()));
  StreamLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamLayout(head2, &layout));
  const StreamHeader& header = layout.header;
  const uint64_t recordsStart = layout.recordsStart;
  if (layout.streamLength > extent.length) return Corrupt("tile records run past the end of the stream");
  CodecEngine engine;
  VEXLOR_RETURN_IF_ERROR(engine.readStream(head2));
  VEXLOR_RETURN_IF_ERROR(engine.checkTileGeometry());
  const std::vector<TileDirEntry>& dir = engine.directory();

  const bool colour = header.colour != 0;
  perTile_ = colour ? 3 : 1;
  recordMarkers_ = true;
  info_.form = CompressedForm::kWholeImage;
  info_.width = header.width;
  info_.height = header.height;
  info_.sourceWidth = (uint32_t{fh.width} + 3) / 4 * 4 == header.width ? fh.width : header.width;
  info_.bitsPerPixel = colour ? 24 : 8;
  info_.rowBytes = colour ? 3 * header.width : header.width;
  info_.bottomUp = true;
  info_.lossy = header.lossy != 0;
  info_.tileWidth = dir[0].tileWidth;
  info_.tileHeight = dir[0].tileHeight;

  payloads_.resize(header.entryCount);
  uint64_t at = extent.start + recordsStart;
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    payloads_[i] = {at, dir[i].size};
    at += 2 + uint64_t{dir[i].size};
  }
  // Tiles are placed as a full decode places them: tile rows at multiples of the first tile's
  // height, tiles of a row side by side.
  const uint32_t h0 = dir[0].tileHeight;
  uint32_t index = 0;
  for (uint32_t r = 0; r < header.tileRows; ++r) {
    uint64_t x = 0;
    for (uint32_t c = 0; c < header.entriesPerRow / perTile_; ++c) {
      const TileDirEntry& e = dir[index];
      places_.push_back({x * perTile_, r * h0, e.tileWidth, e.tileHeight, index});
      x += e.tileWidth;
      index += perTile_;
    }
  }
  headerBlock_.resize(fh.sideDataSize);
  return readAt(CompressedFileHeader::kSize, headerBlock_.data(), headerBlock_.size());
}

Status WindowDecoder::openStreamed(uint64_t start) {
  StreamedLayout layout;
  VEXLOR_RETURN_IF_ERROR(readStreamedLayout(file_.get(), start, &layout));
  const StreamedFileHeader& h = layout.header;
  const StreamedTiling& t = layout.tiling;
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
  info_.bottomUp = h.sourceKind == kKindBmp;
  info_.lossy = !isLosslessRequest(h.rateValue, h.byQuality != 0);
  info_.hasRate = true;
  info_.rateValue = h.rateValue;
  info_.byQuality = h.byQuality != 0;
  const uint32_t pixelsPerSample = t.colour ? 1 : 8 / h.bitsPerPixel;
  info_.tileWidth = t.nominalWidth * pixelsPerSample;
  info_.tileHeight = t.nominalHeight;

  payloads_.resize(h.entryCount);
  for (uint32_t i = 0; i < h.entryCount; ++i) payloads_[i] = {start + layout.payloadOffset[i], layout.directory[i].size};
  uint32_t index = 0;
  for (uint32_t r = 0; r < t.tileRows; ++r) {
    for (uint32_t c = 0; c < t.columns; ++c) {
      places_.push_back({uint64_t{c} * t.nominalWidth * t.perTile, r * t.nominalHeight, t.tileWidth(c),
                         t.tileHeight(r), index});
      index += t.perTile;
    }
  }
  headerBlock_.resize(h.headerBlockLength);
  return readAt(start + h.headerBlockOffset, headerBlock_.data(), headerBlock_.size());
}

Status WindowDecoder::decodeTile(uint32_t place) {
  if (tileInBuffer_ == place) return Status::Ok();
  tileInBuffer_ = -1;
  const TilePlace& p = places_[place];
  const size_t n = size_t{p.tileWidth} * p.tileHeight;
  planes_.resize(perTile_ * n);
  for (uint32_t b = 0; b < perTile_; ++b) {
    const Payload& pl = payloads_[p.firstEntry + b];
    const size_t skip = recordMarkers_ ? 2 : 0;
    payload_.resize(skip + pl.size);
    VEXLOR_RETURN_IF_ERROR(readAt(pl.offset, payload_.data(), payload_.size()));
    if (recordMarkers_ && (payload_[0] != kRecordMarkerByte || payload_[1] != kRecordMarkerByte))
      return Corrupt("tile record without its marker");
    VEXLOR_RETURN_IF_ERROR(decoder_.decodeTile(std::span<const uint8_t>(payload_).subspan(skip),
                                               std::span<int16_t>(planes_).subspan(b * n, n), p.tileHeight,
                                               p.tileWidth));
  }
  const size_t rowBytes = size_t{p.tileWidth} * perTile_;
  tile_.resize(rowBytes * p.tileHeight);
  ColourModel::fromPlanes(planes_.data(), p.tileWidth, p.tileHeight, p.tileWidth, p.tileHeight, perTile_ == 3,
                          tile_.data(), rowBytes);
  tileInBuffer_ = place;
  return Status::Ok();
}

Status WindowDecoder::decode(uint32_t x, uint32_t y, uint32_t width, uint32_t height, std::span<uint8_t> out,
                             size_t stride) {
  if (!file_) return InvalidArgument("no compressed file is open");
  if (width == 0 || height == 0) return InvalidArgument("the window is empty");
  if (uint64_t{x} + width > info_.width || uint64_t{y} + height > info_.height)
    return InvalidArgument("the window reaches past the edge of the image");
  const uint64_t outRowBytes = windowRowBytes(width);
  if (stride == 0) stride = static_cast<size_t>(outRowBytes);
  if (stride < outRowBytes || out.size() < (height - 1) * uint64_t{stride} + outRowBytes)
    return TooSmall("output buffer smaller than the window");

  // The window's bytes within a decoded row; a sub-byte window that does not start on a byte
  // is gathered first and shifted into place.
  const uint32_t bpp = info_.bitsPerPixel;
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
  for (uint32_t r = 0; r < height; ++r) std::memset(target + size_t{r} * targetStride, 0, spanBytes);

  for (uint32_t i = 0; i < places_.size(); ++i) {
    const TilePlace& p = places_[i];
    const uint64_t tileBytes = uint64_t{p.tileWidth} * perTile_;
    const uint64_t bx0 = std::max(byteX0, p.byteX), bx1 = std::min(byteX1, p.byteX + tileBytes);
    const uint64_t ry0 = std::max<uint64_t>(y, p.y), ry1 = std::min<uint64_t>(uint64_t{y} + height, uint64_t{p.y} + p.tileHeight);
    if (bx0 >= bx1 || ry0 >= ry1) continue;
    VEXLOR_RETURN_IF_ERROR(decodeTile(i));
    for (uint64_t row = ry0; row < ry1; ++row)
      std::memcpy(target + (row - y) * targetStride + (bx0 - byteX0), tile_.data() + (row - p.y) * tileBytes + (bx0 - p.byteX),
                  static_cast<size_t>(bx1 - bx0));
  }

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

Status WindowDecoder::readPreview(StreamedPreview* preview) {
  if (!file_) return InvalidArgument("no compressed file is open");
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
