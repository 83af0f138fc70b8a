// The message-box texts of the file methods and the whole-image loaders and writers.
#pragma once

namespace vexlor::formatmsg {

inline constexpr const char* kReadHeaderError = "error of read file header";
inline constexpr const char* kOpenError = "open error";     // compressed file, destination image
inline constexpr const char* kBmpOpenError = "Open error";  // the BMP loader's own
inline constexpr const char* kJpegErrorTitle = "JPEG Error";
inline constexpr const char* kNoLibjpeg = "this JPEG file is read or written through libjpeg, which cannot be loaded";
// A warning: the compressed file keeps colour only.
inline constexpr const char* kBmpAlphaDropped = "the bitmap's alpha channel is not fully opaque and is not kept";
// The framework's message boxes carry the host's own title.
inline constexpr const char* kNoCaption = "";

}  // namespace vexlor::formatmsg
