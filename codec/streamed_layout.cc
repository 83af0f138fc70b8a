// Reading and checking a streamed file's header and directory.
#include "codec/streamed_layout.h"

#include <limits>
#include <memory>
#include <vector>

#include "base/limits.h"
#include "stripfile/strip_image_file.h"

namespace vexlor {
namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

}  // namespace

Status locateStreamedPreview(const StreamedFileHeader& h, uint64_t fileSize, uint64_t* start, uint64_t* bytes) {
  if (!h.hasPreview) return Unsupported("the file holds no preview");
  const uint32_t bpp = h.bitsPerPixel == 24 ? 3 : 1;
  *bytes = uint64_t{h.previewWidth} * h.previewHeight * bpp;
  // The build-order copy is the last one in the file.
  *start = uint64_t{h.headerBlockOffset} + h.headerBlockLength + (h.sourceKind != kKindBmp ? *bytes : 0);
  if (*bytes == 0 || *start + *bytes > fileSize) return Corrupt("preview lies outside the file");
  return Status::Ok();
}

Status readStreamedLayout(std::FILE* in, uint64_t startOffset, StreamedLayout* layout) {
  std::unique_ptr<RandomAccessInput> input;
  VEXLOR_RETURN_IF_ERROR(borrowFileInput(in, &input));
  return readStreamedLayout(*input, startOffset, layout);
}

Status readStreamedLayout(RandomAccessInput& in, uint64_t startOffset, StreamedLayout* layout) {
  if (in.size() < startOffset || in.size() - startOffset < kStreamedHeaderSize)
    return Corrupt("compressed file shorter than its header");
  const uint64_t fileSize = in.size() - startOffset;
  uint8_t raw[kStreamedHeaderSize];
  VEXLOR_RETURN_IF_ERROR(in.readAt(startOffset, raw));
  const StreamedFileHeader h = StreamedFileHeader::read(raw);
  if (h.magic != kStreamedMagic) return Corrupt("not a streamed compressed file");
  if (h.sourceKind != kKindBmp && h.sourceKind != kKindTiff && h.sourceKind != kKindGeoTiff)
    return Corrupt("unknown source kind");

  // Everything below is checked against the tiling rule and the file before a byte is written.
  const uint32_t bpp = h.bitsPerPixel;
  if (!(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 24)) return Corrupt("unsupported bit depth");
  const bool colour = bpp == 24;
  if ((h.bands & 0xFF) != (colour ? 3u : 1u)) return Corrupt("unsupported band layout");
  if (h.width == 0 || h.height == 0 || !kDefaultLimits.fits(h.width, h.height, (bpp + 7) / 8))
    return Corrupt("image size out of range");
  const uint64_t stride = stripRowStride(bpp, h.width);
  if (stride > kMax32) return Corrupt("image size out of range");
  const StreamedTiling t = StreamedTiling::make(h.width, h.height, bpp, static_cast<uint32_t>(stride));
  if (t.nominalWidth != h.nominalTileWidth || t.nominalHeight != h.nominalTileHeight ||
      t.widthRemainder != h.widthRemainder || t.heightRemainder != h.heightRemainder || t.entryCount != h.entryCount)
    return Corrupt("tiling disagrees with the image size");
  const uint64_t payloadStart = kStreamedHeaderSize + uint64_t{TileDirEntry::kSize} * h.entryCount;
  if (payloadStart > fileSize) return Corrupt("directory runs past the end of the file");
  if (h.headerBlockLength > ImageHeaderBlock::kCapacity ||
      uint64_t{h.headerBlockOffset} + h.headerBlockLength > fileSize)
    return Corrupt("header block lies outside the file");

  std::vector<uint8_t> dirBytes(payloadStart - kStreamedHeaderSize);
  VEXLOR_RETURN_IF_ERROR(in.readAt(startOffset + kStreamedHeaderSize, dirBytes));
  std::vector<TileDirEntry> directory(h.entryCount);
  std::vector<uint64_t> offsets(h.entryCount);
  uint64_t payloadTotal = 0;
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    directory[i] = TileDirEntry::read(dirBytes.data() + size_t{i} * TileDirEntry::kSize);
    const uint32_t r = i / (t.columns * t.perTile), c = (i / t.perTile) % t.columns;
    if (directory[i].tileWidth != t.tileWidth(c) || directory[i].tileHeight != t.tileHeight(r))
      return Corrupt("tile size disagrees with the tiling");
    offsets[i] = payloadStart + payloadTotal;
    payloadTotal += directory[i].size;
  }
  if (payloadStart + payloadTotal > fileSize) return Corrupt("payloads run past the end of the file");

  layout->header = h;
  layout->tiling = t;
  layout->rowStride = static_cast<uint32_t>(stride);
  layout->fileSize = fileSize;
  layout->payloadStart = payloadStart;
  layout->directory = std::move(directory);
  layout->payloadOffset = std::move(offsets);
  return Status::Ok();
}

}  // namespace vexlor
