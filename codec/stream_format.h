// The compressed stream (header, tile directory, 'U','U' tile records) and the compressed
// file header, read and written byte for byte in little-endian order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/status.h"

namespace vexlor {

inline constexpr uint16_t kStreamMarker = 0x5555;
inline constexpr uint8_t kRecordMarkerByte = 0x55;
inline constexpr uint32_t kMaxStreamEntries = 100000;
inline constexpr uint16_t kCompressedFileMarker = 0x00AA;

struct StreamHeader {
  static constexpr size_t kSize = 36;

  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t bands = 0;
  uint16_t marker = kStreamMarker;
  uint8_t colour = 0;
  uint8_t lossy = 0;
  uint32_t tileRows = 0;
  uint32_t entriesPerRow = 0;
  uint64_t pixelCount = 0;
  uint32_t entryCount = 0;

  void write(uint8_t* out) const;  // out holds kSize bytes
  static StreamHeader read(const uint8_t* in);
};

struct TileDirEntry {
  static constexpr size_t kSize = 52;

  uint32_t entryCount = 0;
  uint32_t index = 0;
  uint32_t imageHeight = 0;
  uint32_t imageWidth = 0;
  uint32_t tileWidth = 0;
  uint32_t tileHeight = 0;
  uint8_t bitsPerPixel = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t tileRow = 0;
  uint32_t column = 0;
  uint32_t offset = 0;
  uint32_t size = 0;

  void write(uint8_t* out) const;  // out holds kSize bytes; padding written as zero
  static TileDirEntry read(const uint8_t* in);
};

struct CompressedFileHeader {
  static constexpr size_t kSize = 24;

  uint16_t marker = kCompressedFileMarker;
  uint16_t sourceFormat = 0;
  uint32_t headerSize = kSize;
  uint32_t fileSize = 0;
  uint32_t sideDataSize = 0;
  uint32_t rawSize = 0;
  uint16_t width = 0;   // low 16 bits of the source width
  uint16_t height = 0;  // low 16 bits of the source height

  void write(uint8_t* out) const;
  static CompressedFileHeader read(const uint8_t* in);
};

// The source's width in a whole-image file: the header keeps its low 16 bits and the stream
// its coded width, rounded up to a multiple of 4. A header width that fits no width in that
// range gives the coded width.
constexpr uint32_t wholeImageSourceWidth(uint32_t codedWidth, uint16_t headerWidth) {
  for (uint32_t w = codedWidth; w + 4 > codedWidth && w > 0; --w)
    if ((w & 0xFFFF) == headerWidth && (uint64_t{w} + 3) / 4 * 4 == codedWidth) return w;
  return codedWidth;
}

// Where the stream of a whole-image compressed file lies, from the header's three length
// fields, checked against the file's length: it starts after the header and the side data.
struct CompressedStreamExtent {
  uint64_t start = 0;
  uint64_t length = 0;
};
Status locateCompressedStream(const CompressedFileHeader& header, uint64_t fileLength, CompressedStreamExtent* out);

// The source format word of a TIFF image (its bytes read "II").
inline constexpr uint16_t kTiffSourceFormat = 0x4949;

// A header of the TIFF form: the TIFF word with every field but the marker zero; the streamed
// file follows the 24 header bytes. A header with the TIFF word and any other field set is
// neither form and is refused by every reader.
constexpr bool isTiffForm(const CompressedFileHeader& h) {
  return h.sourceFormat == kTiffSourceFormat && h.headerSize == 0 && h.fileSize == 0 && h.sideDataSize == 0 &&
         h.rawSize == 0 && h.width == 0 && h.height == 0;
}

// Header and directory of a stream, checked against the stream's length and against each
// other, so that walking the records afterwards never leaves the stream.
struct StreamLayout {
  StreamHeader header;
  size_t recordsStart = 0;  // offset of the first tile record
  size_t streamLength = 0;  // offset just past the last record, from the directory's sizes
};

// Reads and checks the header (marker, entry count) and the directory's fit in the stream.
// The directory entries themselves are read with directoryEntry().
Status readStreamLayout(std::span<const uint8_t> stream, StreamLayout* layout);
inline TileDirEntry directoryEntry(std::span<const uint8_t> stream, uint32_t index) {
  return TileDirEntry::read(stream.data() + StreamHeader::kSize + size_t{index} * TileDirEntry::kSize);
}

}  // namespace vexlor
