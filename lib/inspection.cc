#include "lib/inspection.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "base/random_access_input.h"
#include "codec/codec_engine.h"
#include "codec/streamed_file.h"
#include "codec/streamed_layout.h"
#include "lib/format_codes.h"
#include "stripfile/image_kinds.h"

namespace vexlor {
namespace {

// What is wrong with a stream whose header and directory could be read: the reader's checks
// of the directory against the header and of every tile's place, then what the decoder would
// meet later (the records' length and markers) and the header's own pixel count.
void checkStream(std::span<const uint8_t> stream, const StreamLayout& l, std::vector<std::string>& faults) {
  const StreamHeader& h = l.header;
  if (l.streamLength > stream.size())
    faults.push_back("truncated: the stream holds " + std::to_string(stream.size()) + " bytes, its directory needs " +
                     std::to_string(l.streamLength));
  if (h.pixelCount != uint64_t{static_cast<uint32_t>(h.width * h.height)})
    faults.push_back("the pixel count " + std::to_string(h.pixelCount) + " is not width x height");
  CodecEngine engine;
  Status s = engine.readStream(stream);
  if (s.ok()) s = engine.checkTileGeometry();
  if (!s.ok()) faults.push_back(s.message());
  uint64_t at = l.recordsStart;
  for (uint32_t i = 0; i < h.entryCount && at + 2 <= stream.size(); ++i) {
    if (stream[at] != kRecordMarkerByte || stream[at + 1] != kRecordMarkerByte) {
      faults.push_back("tile record " + std::to_string(i) + " has no marker");
      break;
    }
    at += 2 + uint64_t{directoryEntry(stream, i).size};
  }
}

void readStream(Inspection& r, std::span<const uint8_t> bytes, size_t offset) {
  const std::span<const uint8_t> stream = bytes.subspan(offset);
  vexlor_stream_header& out = r.found.stream;
  out.offset = offset;
  out.length = stream.size();
  StreamLayout l;
  if (Status s = readStreamLayout(stream, &l); !s.ok()) {
    r.faults.push_back(s.message());
    return;
  }
  const StreamHeader& h = l.header;
  r.found.has_stream = 1;
  out.height = h.height;
  out.width = h.width;
  out.bands = h.bands;
  out.colour = h.colour != 0;
  out.lossy = h.lossy != 0;
  out.tile_rows = h.tileRows;
  out.entries_per_row = h.entriesPerRow;
  out.entry_count = h.entryCount;
  out.pixel_count = h.pixelCount;
  out.directory_length = l.streamLength;
  r.directory = stream.subspan(StreamHeader::kSize, size_t{h.entryCount} * TileDirEntry::kSize);
  checkStream(stream, l, r.faults);
}

void readStreamed(Inspection& r, std::span<const uint8_t> bytes, size_t offset) {
  const std::span<const uint8_t> streamed = bytes.subspan(offset);
  const StreamedFileHeader h = StreamedFileHeader::read(streamed.data());
  vexlor_streamed_header& out = r.found.streamed_file;
  r.found.has_streamed = 1;
  r.found.streamed = 1;
  r.found.format = !isStreamedKind(h.sourceKind) ? VEXLOR_FORMAT_UNKNOWN
                   : h.sourceKind == kKindBmp     ? VEXLOR_FORMAT_BMP
                                                  : VEXLOR_FORMAT_TIFF;
  r.found.georeferenced = h.sourceKind == kKindGeoTiff;
  out = {h.sourceKind, h.height, h.width, h.bands, h.bitsPerPixel, h.rateValue, h.byQuality, h.hasPreview,
         h.nominalTileWidth, h.nominalTileHeight, h.widthRemainder, h.heightRemainder, h.dataOffset, h.dirOffset,
         h.dirSize, h.headerBlockOffset, h.headerBlockLength, h.endOffset, h.entryCount, h.previewWidth,
         h.previewHeight, offset, 0};
  const uint64_t room = (streamed.size() - kStreamedHeaderSize) / TileDirEntry::kSize;
  out.readable_entries = static_cast<uint32_t>(std::min<uint64_t>(h.entryCount, room));
  r.directory = streamed.subspan(kStreamedHeaderSize, size_t{out.readable_entries} * TileDirEntry::kSize);
  // The faults are the ones the reader would refuse the file for, every one it can tell.
  StreamedLayout layout;
  (void)readStreamedLayout(*memoryInput(bytes), offset, &layout, &r.faults);
}

void readCompressedFile(Inspection& r, std::span<const uint8_t> bytes) {
  const CompressedFileHeader h = CompressedFileHeader::read(bytes.data());
  r.found.has_file_header = 1;
  r.found.file_header = {h.marker, h.sourceFormat, h.headerSize, h.fileSize, h.sideDataSize, h.rawSize, h.width,
                         h.height};
  if (h.sourceFormat == kTiffSourceFormat) {
    // The streamed file where every reader looks for it, when its signature is there.
    const std::optional<uint64_t> start = streamedFileStart(bytes);
    if (start && bytes.size() >= *start + kStreamedHeaderSize && loadU16Le(bytes.data() + *start) == kStreamedMagic) {
      readStreamed(r, bytes, static_cast<size_t>(*start));
    } else {
      r.found.format = VEXLOR_FORMAT_TIFF;
      r.found.streamed = 1;
      r.faults.push_back(isTiffForm(h) ? "no streamed file follows the header of a TIFF image"
                                       : "the header names a TIFF image but its other fields are not zero");
    }
    return;
  }
  if (const std::optional<SourceFormat> format = wholeImageFormat(h.sourceFormat))
    r.found.format = publicFormat(*format);
  else
    r.faults.push_back("the header names no known source format");
  // The reader's rule for the lengths; a header whose size is not the file's says so with the
  // numbers, and what the reader would refuse besides is said in its words.
  CompressedStreamExtent extent;
  if (h.fileSize != bytes.size())
    r.faults.push_back("the header says " + std::to_string(h.fileSize) + " bytes, the file holds " +
                       std::to_string(bytes.size()));
  else if (const Status s = locateCompressedStream(h, bytes.size(), &extent); !s.ok())
    r.faults.push_back(s.message());
  const uint64_t streamStart = uint64_t{CompressedFileHeader::kSize} + h.sideDataSize;
  if (streamStart > bytes.size()) {
    r.faults.push_back("the side data runs past the end of the file");
    return;
  }
  readStream(r, bytes, static_cast<size_t>(streamStart));
  if (r.found.has_stream) {
    const vexlor_stream_header& s = r.found.stream;
    if (uint64_t{s.width} * s.height * (s.colour ? 3 : 1) != h.rawSize)
      r.faults.push_back("the raw size does not match the stream's image");
  }
}

// The kind of bytes: a compressed file or streamed file whose header names a known source
// comes first, since a stream's marker at byte 12 may be any such file's width or side data
// size; then a stream; then a file whose header names an unknown source.
vexlor_inspected_kind kindOf(std::span<const uint8_t> bytes) {
  const bool streamed = bytes.size() >= kStreamedHeaderSize && loadU16Le(bytes.data()) == kStreamedMagic;
  const bool file = bytes.size() >= CompressedFileHeader::kSize && loadU16Le(bytes.data()) == kCompressedFileMarker;
  const uint16_t word = bytes.size() >= 4 ? loadU16Le(bytes.data() + 2) : 0;
  if (streamed && isStreamedKind(word)) return VEXLOR_INSPECTED_STREAMED_FILE;
  if (file && (wholeImageFormat(word) || word == kTiffSourceFormat)) return VEXLOR_INSPECTED_COMPRESSED_FILE;
  if (bytes.size() >= StreamHeader::kSize && loadU16Le(bytes.data() + 12) == kStreamMarker)
    return VEXLOR_INSPECTED_STREAM;
  if (streamed) return VEXLOR_INSPECTED_STREAMED_FILE;
  if (file) return VEXLOR_INSPECTED_COMPRESSED_FILE;
  return VEXLOR_INSPECTED_NONE;
}

}  // namespace

Inspection inspect(std::span<const uint8_t> bytes) {
  Inspection r;
  r.found.kind = kindOf(bytes);
  switch (r.found.kind) {
    case VEXLOR_INSPECTED_STREAM: readStream(r, bytes, 0); break;
    case VEXLOR_INSPECTED_STREAMED_FILE: readStreamed(r, bytes, 0); break;
    case VEXLOR_INSPECTED_COMPRESSED_FILE: readCompressedFile(r, bytes); break;
    default: r.faults.push_back("not a compressed file, stream or streamed file");
  }
  return r;
}

}  // namespace vexlor
