// Reading and checking a streamed file's header and directory.
#include "codec/streamed_layout.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/limits.h"
#include "stripfile/strip_image_file.h"

namespace vexlor {
namespace {

// The row stride must fit in 32 bits because it is narrowed to uint32_t for StreamedTiling::make
// and for layout->rowStride; the check in readStreamedLayout makes both casts exact.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

}  // namespace

std::optional<uint64_t> streamedFileStart(std::span<const uint8_t> head) {
  // The streamed magic at byte 0 is tested first, so such bytes give 0 even if they would also
  // parse as a compressed header; a head shorter than two bytes that also lacks a full
  // CompressedFileHeader gives nothing.
  if (head.size() >= 2 && loadU16Le(head.data()) == kStreamedMagic) return 0;
  if (head.size() >= CompressedFileHeader::kSize) {
    const CompressedFileHeader h = CompressedFileHeader::read(head.data());
    if (h.marker == kCompressedFileMarker && isTiffForm(h)) return CompressedFileHeader::kSize;
  }
  return std::nullopt;
}

Status locateStreamedPreview(const StreamedFileHeader& h, uint64_t fileSize, uint64_t* start, uint64_t* bytes) {
  if (!h.hasPreview) return Unsupported("the file holds no preview");
  // Preview bytes per pixel are 3 for a 24-bit source and 1 for any other depth; for example, 100
  // × 50 at 24 bits gives 15000 bytes, starting 15000 bytes past the header block's end unless the
  // source kind is BMP.
  const uint32_t bpp = h.bitsPerPixel == 24 ? 3 : 1;
  *bytes = uint64_t{h.previewWidth} * h.previewHeight * bpp;
  // The build-order copy is the last one in the file.
  *start = uint64_t{h.headerBlockOffset} + h.headerBlockLength + (h.sourceKind != kKindBmp ? *bytes : 0);
  // A zero-sized preview is refused as well as one reaching past fileSize; the products are taken
  // in 64 bits, so 32-bit dimensions cannot wrap.
  if (*bytes == 0 || *start + *bytes > fileSize) return Corrupt("preview lies outside the file");
  return Status::Ok();
}

Status readStreamedLayout(std::FILE* in, uint64_t startOffset, StreamedLayout* layout) {
  std::unique_ptr<RandomAccessInput> input;
  // With no fault list, the first failed check ends the read.
  VEXLOR_RETURN_IF_ERROR(borrowFileInput(in, &input));
  return readStreamedLayout(*input, startOffset, layout);
}

Status readStreamedLayout(RandomAccessInput& in, uint64_t startOffset, StreamedLayout* layout,
                          std::vector<std::string>* faults) {
  // Each failed check is a fault. Without `faults` the first one ends the read; with it every
  // fault is listed, in the account's words where one is given (with the numbers), and the
  // checks go on as far as the bytes read so far allow.
  Status first = Status::Ok();
  // The lambda keeps the first status and returns true only when no list was given, so each `&&
  // fault(...)` stops the read only in that case.
  const auto fault = [&](Status s, const std::string& account = {}) {
    if (first.ok()) first = s;
    if (faults != nullptr) faults->push_back(account.empty() ? std::string(s.message()) : account);
    return faults == nullptr;  // whether to stop here
  };
  // The size is compared with startOffset before subtracting, so an offset past the end cannot
  // make the unsigned difference wrap.
  if (in.size() < startOffset || in.size() - startOffset < kStreamedHeaderSize) {
    fault(Corrupt("compressed file shorter than its header"));
    return first;
  }
  const uint64_t fileSize = in.size() - startOffset;
  uint8_t raw[kStreamedHeaderSize];
  VEXLOR_RETURN_IF_ERROR(in.readAt(startOffset, raw));
  const StreamedFileHeader h = StreamedFileHeader::read(raw);
  // A bad magic, bad bit depth or bad image size stops the read even with a list, since every
  // later check relies on these fields.
  if (h.magic != kStreamedMagic) {
    fault(Corrupt("not a streamed compressed file"));
    return first;
  }
  if (!isStreamedKind(h.sourceKind) && fault(Corrupt("unknown source kind")))
    return first;

  // Everything below is checked against the tiling rule and the file before a byte is written.
  const uint32_t bpp = h.bitsPerPixel;
  if (!(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 24)) {
    fault(Corrupt("unsupported bit depth"));
    return first;
  }
  const bool colour = bpp == 24;
  if ((h.bands & 0xFF) != (colour ? 3u : 1u) && fault(Corrupt("unsupported band layout"))) return first;
  const uint64_t stride = stripRowStride(bpp, h.width);
  // (bpp + 7) / 8 is the whole-byte size of a pixel: 1 for any sub-byte depth and 3 for 24 bits.
  if (h.width == 0 || h.height == 0 || !kDefaultLimits.fits(h.width, h.height, (bpp + 7) / 8) || stride > kMax32) {
    fault(Corrupt("image size out of range"));
    return first;
  }
  const StreamedTiling t = StreamedTiling::make(h.width, h.height, bpp, static_cast<uint32_t>(stride));
  const bool tilingAgrees = t.nominalWidth == h.nominalTileWidth && t.nominalHeight == h.nominalTileHeight &&
                            t.widthRemainder == h.widthRemainder && t.heightRemainder == h.heightRemainder &&
                            t.entryCount == h.entryCount;
  if (!tilingAgrees && fault(Corrupt("tiling disagrees with the image size"))) return first;
  // In 64 bits, entryCount × TileDirEntry::kSize cannot wrap; payloadStart is counted from the
  // streamed file's start.
  const uint64_t payloadStart = kStreamedHeaderSize + uint64_t{TileDirEntry::kSize} * h.entryCount;
  const bool directoryInside = payloadStart <= fileSize;
  if (!directoryInside &&
      fault(Corrupt("directory runs past the end of the file"), "the directory runs past the end of the file"))
    return first;
  if ((h.headerBlockLength > ImageHeaderBlock::kCapacity ||
       uint64_t{h.headerBlockOffset} + h.headerBlockLength > fileSize) &&
      fault(Corrupt("header block lies outside the file"), "the image header block lies outside the file"))
    return first;
  // The fault for this case is already recorded, so `first` is not Ok here.
  if (!directoryInside) return first;

  std::vector<uint8_t> dirBytes(payloadStart - kStreamedHeaderSize);
  VEXLOR_RETURN_IF_ERROR(in.readAt(startOffset + kStreamedHeaderSize, dirBytes));
  std::vector<TileDirEntry> directory(h.entryCount);
  std::vector<uint64_t> offsets(h.entryCount);
  uint64_t payloadTotal = 0;
  bool tilesAgree = true;
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    directory[i] = TileDirEntry::read(dirBytes.data() + size_t{i} * TileDirEntry::kSize);
    // Entries run row by row through the tiles, with perTile entries per tile; for example, with 4
    // columns and perTile 3, entry 14 lies in tile row 1 (14 / 12) and column 0 ((14 / 3) % 4).
    const uint32_t r = i / (t.columns * t.perTile), c = (i / t.perTile) % t.columns;
    // Tile sizes are compared only while the tiling agrees, because t otherwise describes some
    // other image, and only the first mismatch is reported.
    if (tilingAgrees && tilesAgree &&
        (directory[i].tileWidth != t.tileWidth(c) || directory[i].tileHeight != t.tileHeight(r))) {
      tilesAgree = false;
      if (fault(Corrupt("tile size disagrees with the tiling"))) return first;
    }
    // Payloads follow one another in directory order, so each offset is payloadStart plus the
    // sizes of all earlier entries.
    offsets[i] = payloadStart + payloadTotal;
    payloadTotal += directory[i].size;
  }
  if (payloadStart + payloadTotal > fileSize &&
      fault(Corrupt("payloads run past the end of the file"),
            "truncated: the streamed file holds " + std::to_string(fileSize) + " bytes, its directory needs " +
                std::to_string(payloadStart + payloadTotal)))
    return first;
  // A listed fault still fails the read here, so layout is written only when every check has
  // passed.
  if (!first.ok()) return first;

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
