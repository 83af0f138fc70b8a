// Reads the header and first image file directory of a TIFF file (either byte order) into
// TIFDVar and the GeoTIFF tags into a GeoTiffRecord.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/report.h"
#include "base/status.h"
#include "stripfile/geotiff_record.h"

namespace vexlor {

// TIFF compression values this component meets.
inline constexpr uint16_t kCompressionNone = 1;
inline constexpr uint16_t kCompressionCcittRle = 2;
inline constexpr uint16_t kCompressionLzw = 5;
inline constexpr uint16_t kCompressionJpeg = 7;
inline constexpr uint16_t kCompressionPackBits = 32773;

// The directory of the image being read. Counts and sizes are held in full width; the strip
// arrays are kept as 32-bit values whatever their field type in the file.
struct TIFDVar {
  std::vector<uint32_t> stripOffsets;    // hStripOffsets
  std::vector<uint32_t> stripByteCnt;    // hStripByteCnt, read or derived
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowsPerStrip = 0;             // never 0 and never above height once read
  uint32_t byteRowSize = 0;              // bytes of one row in an uncompressed strip
  uint16_t bitsPerSample = 1;
  uint16_t bitsPerPixel = 0;
  uint16_t samplesPerPixel = 1;
  uint32_t stripOffsetsCount = 0;
  uint32_t stripByteCntCount = 0;
  uint16_t stripOffsetsType = 0;
  uint16_t stripByteCntType = 0;
  uint16_t photometric = 0;
  uint16_t planarConfiguration = 1;
  uint16_t compression = kCompressionNone;
  uint16_t predictor = 1;
  uint16_t fillOrder = 1;                // 2: bits filled from the least significant end
  uint16_t extraSample = 0;              // the first ExtraSamples value: 1 or 2 is alpha
  uint16_t sampleFormat = 1;             // 3: floating point
  bool viaLibtiff = false;               // pixels are read through libtiff, not the strip walk
  bool alphaDropped = false;             // an alpha sample is read and not kept
  bool hasColourMap = false;
  bool mirrorRows = false;               // Orientation 2 or 3
  bool flipImage = false;                // Orientation 3 or 4
  bool tiled = false;
  uint32_t tileWidth = 0;
  uint32_t tileLength = 0;
  uint32_t tileOffsetsCount = 0;
  uint32_t tileByteCntCount = 0;
  uint16_t tileOffsetsType = 0;
  uint16_t tileByteCntType = 0;
  // Red, green, blue of palette entry i at 3i, 3i + 1, 3i + 2: the high bytes of the ColorMap.
  std::array<uint8_t, 768> colourMap{};

  uint16_t version = 0;                  // the header's version word: 42, or 43 for a BigTIFF
  bool bigEndian = false;
  uint32_t tiepointValues = 0;           // ModelTiepoint count as stored in the file
  bool hasGeoTags = false;               // any of the GeoTIFF tags is present
  std::string geoLost;                   // GeoTIFF values the GeoTiffRecord cannot hold, in words
};

// Field type sizes by type number; 0 for types the table does not know.
uint32_t tiffTypeSize(uint16_t type);

// Reads the header and first directory (classic TIFF or BigTIFF) and refuses what neither the
// strip walk nor libtiff can deliver faithfully; sets viaLibtiff for what only libtiff reads. `fileSize` bounds every offset and count. On failure the message has been
// reported and the outputs are to be discarded.
[[nodiscard]] Status readTiffDirectory(std::FILE* f, uint64_t fileSize, TIFDVar& dir, GeoTiffRecord& geo,
                                       const ImageLimits& limits, Reporter& reporter);

}  // namespace vexlor
