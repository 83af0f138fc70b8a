// The kinds of image file the strip-image file reads and writes, one number each.
#pragma once

#include <cstdint>

namespace vexlor {

// Kinds of image file, as StripImageFile::Open reports them and the streamed compressed file
// keeps them; StripImageFile's calls take them to say which format they read or write. Open takes kKindBmp or
// kKindTiff (a TIFF opened that proves georeferenced reports kKindGeoTiff). ReadRows with
// kKindGeoTiff delivers an image stored bottom-up the right way up; WriteHeader with it writes
// the GeoTIFF tags the header block keeps.
inline constexpr uint16_t kKindBmp = 19778;      // "BM"
inline constexpr uint16_t kKindTiff = 42;
inline constexpr uint16_t kKindGeoTiff = 129;    // one tie point

// A kind a streamed compressed file may name for its source.
constexpr bool isStreamedKind(uint16_t kind) { return kind == kKindBmp || kind == kKindTiff || kind == kKindGeoTiff; }

}  // namespace vexlor
