// 8-bit run-length PCX files: decoding to and encoding from PackedDib, and the record's loader
// and writer.
#include "formats/pcx_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"

namespace vexlor {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteBlock = 769;  // 0x0C and 256 × red, green, blue
constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kPaletteMarker = 0x0C;
constexpr uint32_t kMaxRun = 63;

}  // namespace

Status decodePcx(std::span<const uint8_t> file, PackedDib& out, const ImageLimits& limits) {
  out.block.clear();
  if (file.size() < kHeaderSize) return Corrupt("PCX header is truncated");
  ByteReader r(file.first(kHeaderSize));
  const uint8_t manufacturer = r.u8();
  r.skip(2);  // version, encoding
  const uint8_t bitsPerPixel = r.u8();
  const uint16_t xMin = r.u16le(), yMin = r.u16le(), xMax = r.u16le(), yMax = r.u16le();
  r.seek(65);
  const uint8_t planes = r.u8();
  const uint16_t bytesPerLine = r.u16le();
  if (manufacturer != kManufacturer) return Corrupt("not a PCX file");
  if (bitsPerPixel != 8 || planes != 1) return Unsupported("only 8-bit single-plane PCX files are supported");
  const uint32_t width = static_cast<uint16_t>(xMax - xMin + 1);
  const uint32_t height = static_cast<uint16_t>(yMax - yMin + 1);
  if (width == 0 || height == 0) return Corrupt("PCX image has no pixels");
  if (!limits.fits(width, height)) return LimitExceeded("PCX image is too large");
  if (file.size() < kHeaderSize + kPaletteBlock) return Corrupt("PCX file is truncated");
  const std::span<const uint8_t> encoded = file.subspan(kHeaderSize, file.size() - kHeaderSize - kPaletteBlock);
  const std::span<const uint8_t> palette = file.last(kPaletteBlock);
  if (palette[0] != kPaletteMarker) return Corrupt("PCX palette marker is missing");

  // Rows padded by their writer (bytes per line above the width) are read at their full
  // length and the pad bytes dropped.
  const uint64_t rowBytes = std::max<uint64_t>(width, bytesPerLine);
  // Two code bytes make at most 63 pixels: data too short for the image is refused before
  // allocating for it.
  if (uint64_t{height} * rowBytes / 32 > encoded.size()) return Corrupt("PCX data ends early");

  const uint64_t stride = dibStride(width, 8);
  VEXLOR_RETURN_IF_ERROR(makePackedDib(width, height, 8, 0, stride * height, out));
  std::span<uint8_t> table = dibColorTable(out);
  for (size_t i = 0; i < 256; ++i) {
    table[4 * i] = palette[1 + 3 * i + 2];
    table[4 * i + 1] = palette[1 + 3 * i + 1];
    table[4 * i + 2] = palette[1 + 3 * i];
  }

  uint8_t* bits = dibBits(out).data();
  size_t pos = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bits + size_t{height - 1 - y} * static_cast<size_t>(stride);
    uint64_t x = 0;
    while (x < rowBytes) {
      if (pos >= encoded.size()) {
        out.block.clear();
        return Corrupt("PCX data ends early");
      }
      uint8_t value = encoded[pos++];
      uint64_t count = 1;
      if (value >= 0xC0) {
        count = value & 0x3F;
        if (pos >= encoded.size()) {
          out.block.clear();
          return Corrupt("PCX data ends early");
        }
        value = encoded[pos++];
      }
      if (count > rowBytes - x) {
        out.block.clear();
        return Corrupt("PCX run passes the end of its row");
      }
      if (x < width) std::memset(row + x, value, static_cast<size_t>(std::min<uint64_t>(count, width - x)));
      x += count;
    }
  }
  return Status::Ok();
}

Status encodePcx(const PackedDib& dib, std::vector<uint8_t>& out) {
  out.clear();
  IndexedRows rows;
  VEXLOR_RETURN_IF_ERROR(
      indexedRows(dib, "only 8-bit bitmaps are written as PCX", "bitmap size does not fit a PCX", &rows));
  const uint16_t width = rows.width, height = rows.height;

  std::array<uint8_t, kHeaderSize> header{};
  ByteWriter hw(header);
  hw.u8(kManufacturer);
  hw.u8(5);  // version
  hw.u8(1);  // run-length encoding
  hw.u8(8);  // bits per pixel
  hw.u16le(0);
  hw.u16le(0);
  hw.u16le(static_cast<uint16_t>(width - 1));
  hw.u16le(static_cast<uint16_t>(height - 1));
  hw.u16le(width);   // "resolution" fields hold the image size
  hw.u16le(height);
  hw.zeros(48);      // 16-colour palette
  hw.u8(0);          // reserved
  hw.u8(1);          // planes
  hw.u16le(width);   // bytes per line: the width, not rounded to an even count
  hw.u16le(1);       // palette type
  hw.u16le(0);
  hw.u16le(0);
  hw.zeros(54);
  if (!hw.ok()) return InvalidArgument("PCX header does not fit");

  // At most two bytes per pixel.
  out.reserve(kHeaderSize + 2 * size_t{width} * height + kPaletteBlock);
  out.insert(out.end(), header.begin(), header.end());
  for (uint32_t row = height; row-- > 0;) {
    const uint8_t* px = rows.row(row);
    uint32_t x = 0;
    while (x < width) {
      const uint8_t v = px[x];
      uint32_t run = 1;
      while (run < kMaxRun && x + run < width && px[x + run] == v) ++run;
      if (run == 1 && v < 0xC0) {
        out.push_back(v);
      } else {
        out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(v);
      }
      x += run;
    }
  }
  out.push_back(kPaletteMarker);
  out.insert(out.end(), rows.palette.begin(), rows.palette.end());
  return Status::Ok();
}

Status loadPcxData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits) {
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Pcx);
  record.releaseBuffers();
  PackedDib dib;
  VEXLOR_RETURN_IF_ERROR(decodePcx(file, dib, limits));
  VEXLOR_RETURN_IF_ERROR(setLoadedGeometry(record, dib.width(), dib.height(), 8, limits));
  // The 8-bit bitmap stride is the record's row length.
  const std::span<const uint8_t> bits = dibBits(dib);
  const size_t n = std::min(bits.size(), record.pixels.size());
  std::memcpy(record.pixels.data(), bits.data(), n);
  record.sideDataSize = 0;
  return Status::Ok();
}

Status writePcx(LoadedImage& record, const char* path, Reporter& reporter) {
  return writeIndexedImage(record, path, reporter, true, encodePcx);
}

}  // namespace vexlor
