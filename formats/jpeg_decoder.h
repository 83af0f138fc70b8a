// Baseline JPEG decoder: a sequential, Huffman-coded, 8-bit JPEG file in memory becomes 24-bit rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/limits.h"
#include "base/status.h"

namespace vexlor {

// A decoded JPEG image in the form the whole-image loaders deliver: 24 bits per pixel stored
// blue, green, red; rows bottom-up (the image's last row first), each `stride` bytes long with
// zero pad bytes. A greyscale file gives the same form with red = green = blue = its sample.
// The loader copies `pixels` into its record as they are; its record rows are at least
// `stride` bytes, so what it does not receive from here stays zero.
struct DecodedJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitCount = 24;       // always 24, also for greyscale files
  uint32_t stride = 0;          // ((width × 24 + 31) / 32) × 4
  std::vector<uint8_t> pixels;  // stride × height bytes
};

// Decodes a baseline JPEG file (sequential DCT, Huffman coding, 8-bit samples; one component,
// or three components taken as Y, Cb, Cr in one interleaved scan) held whole in `file`.
//
// Colours come from the component's own formula, not the JFIF one:
//   red   = (256 Y +  18 Cb + 367 Cr) >> 8
//   green = (256 Y − 159 Cb − 220 Cr) >> 8
//   blue  = (256 Y + 411 Cb −  29 Cr) >> 8
// with Y the sample, Cb and Cr centred on 0, each result clamped to 0..255. Chroma samples are
// repeated over the pixels they cover (no interpolation).
//
// On success fills `out` and returns Ok. On failure `out` is left empty and the status says why:
//   kCorrupt      the bytes break the format: no SOI, a segment running past the end, table ids
//                 out of range, bad sampling factors, a Huffman code that does not exist, an AC
//                 run past coefficient 63, entropy data that ends early, a size of 0, ...
//   kUnsupported  a valid file of a kind this decoder does not handle: progressive, extended,
//                 lossless, hierarchical or arithmetic-coded frames, 12-bit samples, 16-bit
//                 quantisation tables, component counts other than 1 and 3, a scan that does
//                 not hold every component of the frame, or an image beyond `limits`.
// Nothing outside `file` is read whatever it says.
Status decodeJpegFile(std::span<const uint8_t> file, DecodedJpeg& out,
                      const ImageLimits& limits = kDefaultLimits);

}  // namespace vexlor
