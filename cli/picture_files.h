// Small pictures (the preview stored with large images) written as the file name asks: BMP,
// PNG (through libpng), PGM or PPM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace vexlor::cli {

enum class PictureFormat { kBmp, kPng, kPgm, kPpm };

// The format a file name's extension asks for (any case), or none.
std::optional<PictureFormat> pictureFormatOf(const std::string& path);

// Rows top first, each width × bytesPerPixel bytes; 1 byte per pixel for grey, 3 for colour in
// blue, green, red order.
struct Picture {
  uint32_t width = 0, height = 0, bytesPerPixel = 0;
  std::vector<uint8_t> pixels;
};

// The whole file of the picture in the format. PGM keeps one band (a colour picture is turned
// to grey); PPM has three (a grey picture is repeated in each).
Status encodePicture(const Picture& picture, PictureFormat format, std::vector<uint8_t>* out);

}  // namespace vexlor::cli
