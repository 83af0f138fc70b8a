// The layout of a streamed compressed file: its tiling, and the header and directory read and
// checked against the tiling rule and the file before any payload is touched. Shared by full
// decompression and by the decoding of windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "base/random_access_input.h"
#include "base/status.h"
#include "codec/codec_engine.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"

namespace vexlor {

// The tiling of a streamed image, shared by both directions.
struct StreamedTiling {
  bool colour = false;
  uint32_t rowLength = 0;  // R: pixels for 24-bit sources, bytes of the row stride otherwise
  uint32_t nominalWidth = 0, nominalHeight = 0;
  uint32_t columns = 0, tileRows = 0;
  uint32_t widthRemainder = 0, heightRemainder = 0;
  uint32_t perTile = 1;
  uint64_t entryCount = 0;

  static StreamedTiling make(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t rowStride) {
    StreamedTiling t;
    t.colour = bitsPerPixel == 24;
    t.perTile = t.colour ? 3 : 1;
    t.rowLength = t.colour ? width : rowStride;
    t.nominalWidth = width < kNominalTileSize ? width : kNominalTileSize;
    t.nominalHeight = height < kNominalTileSize ? height : kNominalTileSize;
    // A sub-byte row can be shorter in bytes than the nominal width in pixels: it then forms
    // one column as wide as the row, rather than no column at all.
    if (t.rowLength < t.nominalWidth) t.nominalWidth = t.rowLength;
    t.columns = t.rowLength / t.nominalWidth;
    t.widthRemainder = t.rowLength % t.nominalWidth;
    t.tileRows = height / t.nominalHeight;
    t.heightRemainder = height % t.nominalHeight;
    t.entryCount = uint64_t{t.tileRows} * t.columns * t.perTile;
    return t;
  }
  uint32_t tileWidth(uint32_t c) const { return nominalWidth + (c + 1 == columns ? widthRemainder : 0); }
  uint32_t tileHeight(uint32_t r) const { return nominalHeight + (r + 1 == tileRows ? heightRemainder : 0); }
  uint32_t maxTileWidth() const { return nominalWidth + widthRemainder; }
  uint32_t maxTileHeight() const { return nominalHeight + heightRemainder; }
};

// A streamed file's header and directory, checked: the tiling agrees with the image size, every
// tile with the tiling, and the directory, payloads and header block lie inside the file.
struct StreamedLayout {
  StreamedFileHeader header;
  StreamedTiling tiling;
  uint32_t rowStride = 0;    // bytes of one decoded row
  uint64_t fileSize = 0;     // bytes of the streamed file, from its start to the end of the file
  uint64_t payloadStart = 0;  // from the streamed file's start
  std::vector<TileDirEntry> directory;
  // Where each entry's payload starts, from the streamed file's start; payloads follow one
  // another in directory order.
  std::vector<uint64_t> payloadOffset;
};

// Where a streamed file lies in compressed bytes that begin with `head`: at 0 for a streamed
// file on its own ("CM"), after the 24 header bytes in a compressed file of the TIFF form;
// nothing for any other bytes. The one rule by which every reader finds a streamed file; what
// follows is checked by readStreamedLayout.
std::optional<uint64_t> streamedFileStart(std::span<const uint8_t> head);

// Where the preview in build order lies in a streamed file of fileSize bytes.
Status locateStreamedPreview(const StreamedFileHeader& header, uint64_t fileSize, uint64_t* start, uint64_t* bytes);

// Reads the header and directory of the streamed file that starts at byte startOffset of `in`.
// Fails with the first fault found; given `faults`, lists every fault it can tell (an
// inspection's account of a damaged file) and fails with the first.
Status readStreamedLayout(RandomAccessInput& in, uint64_t startOffset, StreamedLayout* layout,
                          std::vector<std::string>* faults = nullptr);
Status readStreamedLayout(std::FILE* in, uint64_t startOffset, StreamedLayout* layout);

}  // namespace vexlor
