// The image formats the control reads and writes, told from a file's first bytes, from its
// name, or from a compressed file's header; with the names the command line shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vexlor/vexlor.h"

namespace vexlor::cli {

// "BMP", "GIF", "JPEG", "PCX", "TIFF".
const char* kindName(vexlor_format kind);
// The ending by which the control's file methods know the kind: "bmp", "gif", "jpg", "pcx", "tif".
const char* controlExtension(vexlor_format kind);

// From the name's extension, in any case: .bmp, .gif, .jpg/.jpeg/.jpe, .pcx, .tif/.tiff.
std::optional<vexlor_format> kindFromName(const std::string& path);
// As the control's file methods see the name: its last three characters exactly "bmp" or
// "BMP", "gif" or "GIF", "jpg" or "JPG", "pcx" or "PCX", "tif" or "TIF".
std::optional<vexlor_format> kindTheControlSees(const std::string& path);

// The upper-case extension of a name when it is that of some image format (ours or another's:
// PNG, WebP, ...), else empty.
std::string imageExtensionOf(const std::string& path);

}  // namespace vexlor::cli
