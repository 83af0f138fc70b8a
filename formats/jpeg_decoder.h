// JPEG decoding: a JPEG file in memory becomes 24-bit rows, baseline files through our own
// decoder, the other kinds through libjpeg.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/limits.h"
#include "base/report.h"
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

// Decodes a JPEG file held whole in `file`. Baseline files (sequential DCT, Huffman coding,
// 8-bit samples; one component, or three components taken as Y, Cb, Cr in one interleaved scan)
// go through this component's own decoder. Progressive, extended (16-bit quantisation tables
// among them), arithmetic-coded and multi-scan sequential files are read by libjpeg as
// quantised coefficients and then dequantised, transformed and coloured exactly as a baseline
// file, so such a file gives the same pixels as its baseline twin. Four-component (CMYK, YCCK)
// files are decoded by libjpeg to CMYK and turned into colour as libjpeg's own tools do
// (red = C × K / 255 rounded, the values as an Adobe file stores them).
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
//   kUnsupported  a valid file of a kind that is not decoded: lossless or hierarchical frames,
//                 component counts other than 1, 3 and 4, what libjpeg refuses (12-bit
//                 samples...), or an image beyond `limits`.
//   kOutOfMemory  libjpeg could not have the memory `limits` allow.
// libjpeg's own messages (its reason for refusing a file) go to `reporter` when one is given,
// under the caption "JPEG Error"; nothing is printed otherwise. Nothing outside `file` is read
// whatever it says.
Status decodeJpegFile(std::span<const uint8_t> file, DecodedJpeg& out, const ImageLimits& limits = kDefaultLimits,
                      Reporter* reporter = nullptr);

// The quantised coefficients of a whole image as libjpeg reads them, for reconstructJpeg.
struct JpegCoefficients {
  uint32_t width = 0, height = 0;
  int components = 0;  // 1 or 3
  struct Component {
    int h = 1, v = 1;                  // sampling factors
    std::array<uint16_t, 64> quant{};  // natural (row-major) order
    uint64_t blocksWide = 0, blocksHigh = 0;
    std::vector<int16_t> coef;  // blocksHigh × blocksWide blocks of 64, natural order
  };
  std::array<Component, 3> comps;
};

// Dequantises, transforms, places and colours coefficients as the baseline decoder does.
Status reconstructJpeg(const JpegCoefficients& in, DecodedJpeg& out, const ImageLimits& limits);

// The libjpeg path of decodeJpegFile.
Status decodeJpegThroughLibrary(std::span<const uint8_t> file, DecodedJpeg& out, const ImageLimits& limits,
                                Reporter* reporter);

}  // namespace vexlor
