// Byte layouts of the stream header, directory entries and compressed-file header.
#include "codec/stream_format.h"

#include "base/bytes.h"

namespace vexlor {

// Each field goes at a fixed little-endian offset, and entryCount at 32 fills the last four of the
// 36 bytes; read() uses the same offsets, so the two change together.
void StreamHeader::write(uint8_t* out) const {
  storeU32Le(out + 0, height);
  storeU32Le(out + 4, width);
  storeU32Le(out + 8, bands);
  storeU16Le(out + 12, marker);
  out[14] = colour;
  out[15] = lossy;
  storeU32Le(out + 16, tileRows);
  storeU32Le(out + 20, entriesPerRow);
  storeU64Le(out + 24, pixelCount);
  storeU32Le(out + 32, entryCount);
}

StreamHeader StreamHeader::read(const uint8_t* in) {
  StreamHeader h;
  h.height = loadU32Le(in + 0);
  h.width = loadU32Le(in + 4);
  h.bands = loadU32Le(in + 8);
  h.marker = loadU16Le(in + 12);
  h.colour = in[14];
  h.lossy = in[15];
  h.tileRows = loadU32Le(in + 16);
  h.entriesPerRow = loadU32Le(in + 20);
  h.pixelCount = loadU64Le(in + 24);
  h.entryCount = loadU32Le(in + 32);
  return h;
}

// The record is 52 bytes: bitsPerPixel is the only single byte, at 24, and the fields after it
// start at 28.
void TileDirEntry::write(uint8_t* out) const {
  storeU32Le(out + 0, entryCount);
  storeU32Le(out + 4, index);
  storeU32Le(out + 8, imageHeight);
  storeU32Le(out + 12, imageWidth);
  storeU32Le(out + 16, tileWidth);
  storeU32Le(out + 20, tileHeight);
  out[24] = bitsPerPixel;
  // Bytes 25 to 27 are padding, written as zero so that every byte of the record is set; read()
  // skips them.
  out[25] = out[26] = out[27] = 0;
  storeU32Le(out + 28, x);
  storeU32Le(out + 32, y);
  storeU32Le(out + 36, tileRow);
  storeU32Le(out + 40, column);
  storeU32Le(out + 44, offset);
  storeU32Le(out + 48, size);
}

TileDirEntry TileDirEntry::read(const uint8_t* in) {
  TileDirEntry e;
  e.entryCount = loadU32Le(in + 0);
  e.index = loadU32Le(in + 4);
  e.imageHeight = loadU32Le(in + 8);
  e.imageWidth = loadU32Le(in + 12);
  e.tileWidth = loadU32Le(in + 16);
  e.tileHeight = loadU32Le(in + 20);
  e.bitsPerPixel = in[24];
  e.x = loadU32Le(in + 28);
  e.y = loadU32Le(in + 32);
  e.tileRow = loadU32Le(in + 36);
  e.column = loadU32Le(in + 40);
  e.offset = loadU32Le(in + 44);
  e.size = loadU32Le(in + 48);
  return e;
}

// The 24-byte header ends with the two 16-bit fields, height at 22.
void CompressedFileHeader::write(uint8_t* out) const {
  storeU16Le(out + 0, marker);
  storeU16Le(out + 2, sourceFormat);
  storeU32Le(out + 4, headerSize);
  storeU32Le(out + 8, fileSize);
  storeU32Le(out + 12, sideDataSize);
  storeU32Le(out + 16, rawSize);
  storeU16Le(out + 20, width);
  storeU16Le(out + 22, height);
}

CompressedFileHeader CompressedFileHeader::read(const uint8_t* in) {
  CompressedFileHeader h;
  h.marker = loadU16Le(in + 0);
  h.sourceFormat = loadU16Le(in + 2);
  h.headerSize = loadU32Le(in + 4);
  h.fileSize = loadU32Le(in + 8);
  h.sideDataSize = loadU32Le(in + 12);
  h.rawSize = loadU32Le(in + 16);
  h.width = loadU16Le(in + 20);
  h.height = loadU16Le(in + 22);
  return h;
}

Status locateCompressedStream(const CompressedFileHeader& h, uint64_t fileLength, CompressedStreamExtent* out) {
  // The lengths are widened to 64 bits, so the sums below cannot wrap.
  const uint64_t fileSize = h.fileSize, sideSize = h.sideDataSize, headerSize = h.headerSize;
  // This check also keeps fileSize − sideSize from going below zero in the next test.
  if (fileSize < CompressedFileHeader::kSize + sideSize || fileSize > fileLength)
    return Corrupt("compressed file lengths do not fit the file");
  if (headerSize > fileSize - sideSize) return Corrupt("compressed file lengths do not fit the file");
  // With fileSize 1000, side data 100, headerSize 24 and a 1000-byte file, the stream starts at
  // 124 and is 876 bytes long.
  const uint64_t streamLength = fileSize - sideSize - headerSize;
  if (CompressedFileHeader::kSize + sideSize + streamLength > fileLength)
    return Corrupt("compressed file lengths do not fit the file");
  // The start counts the fixed 24-byte header and not headerSize, which only shortens the length.
  out->start = CompressedFileHeader::kSize + sideSize;
  out->length = streamLength;
  return Status::Ok();
}

Status readStreamLayout(std::span<const uint8_t> stream, StreamLayout* layout) {
  if (stream.size() < StreamHeader::kSize) return Corrupt("stream shorter than its header");
  const StreamHeader h = StreamHeader::read(stream.data());
  if (h.marker != kStreamMarker) return Corrupt("not a compressed stream (bad marker)");
  if (h.entryCount > kMaxStreamEntries) return Corrupt("too many tile entries");
  // An entry count of at most 100000 keeps this product far below 64-bit overflow.
  const uint64_t recordsStart = StreamHeader::kSize + uint64_t{h.entryCount} * TileDirEntry::kSize;
  if (recordsStart > stream.size()) return Corrupt("tile directory runs past the stream");
  uint64_t end = recordsStart;
  // Each record is its two marker bytes plus the size in its entry. With two entries of sizes 10
  // and 20, recordsStart is 36 + 104 = 140 and end is 140 + 12 + 22 = 174. The check at 502 keeps
  // every entry read here inside the stream.
  for (uint32_t i = 0; i < h.entryCount; ++i) end += 2 + uint64_t{directoryEntry(stream, i).size};
  layout->header = h;
  layout->recordsStart = static_cast<size_t>(recordsStart);
  // The end is clamped so that it fits a size_t where that type is 32 bits.
  layout->streamLength = static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX));
  return Status::Ok();
}

}  // namespace vexlor
