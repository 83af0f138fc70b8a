// The public source-format numbers and the source-format words inside, one table for the
// library and for the control that calls it.
#pragma once

#include <optional>

#include "formats/loaded_image.h"
#include "vexlor/vexlor.h"

namespace vexlor {

inline std::optional<SourceFormat> internalFormat(vexlor_format f) {
  switch (f) {
    case VEXLOR_FORMAT_BMP: return SourceFormat::Bmp;
    case VEXLOR_FORMAT_GIF: return SourceFormat::Gif;
    case VEXLOR_FORMAT_JPEG: return SourceFormat::Jpeg;
    case VEXLOR_FORMAT_PCX: return SourceFormat::Pcx;
    case VEXLOR_FORMAT_TIFF: return SourceFormat::Tiff;
    default: break;
  }
  return std::nullopt;
}

// The source format a whole-image compressed file's header word names, if it is one (the TIFF
// word names the other form).
inline std::optional<SourceFormat> wholeImageFormat(uint16_t word) {
  switch (static_cast<SourceFormat>(word)) {
    case SourceFormat::Bmp:
    case SourceFormat::Gif:
    case SourceFormat::Jpeg:
    case SourceFormat::Pcx: return static_cast<SourceFormat>(word);
    case SourceFormat::Tiff: break;
  }
  return std::nullopt;
}

inline vexlor_format publicFormat(SourceFormat f) {
  switch (f) {
    case SourceFormat::Bmp: return VEXLOR_FORMAT_BMP;
    case SourceFormat::Gif: return VEXLOR_FORMAT_GIF;
    case SourceFormat::Jpeg: return VEXLOR_FORMAT_JPEG;
    case SourceFormat::Pcx: return VEXLOR_FORMAT_PCX;
    case SourceFormat::Tiff: return VEXLOR_FORMAT_TIFF;
  }
  return VEXLOR_FORMAT_UNKNOWN;
}

}  // namespace vexlor
