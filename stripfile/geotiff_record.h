// The GeoTIFF tags of a source, as the fixed 1888-byte little-endian record kept in the
// image header block.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vexlor {

// An image header block (ImageHeaderBlock) holds the 54 bytes of a bitmap file and info
// header, the palette of a depth below 16 bits (4 bytes an entry), then, for TIFF sources,
// the record.
inline constexpr size_t kBitmapHeaderBytes = 54;
constexpr uint32_t bitmapPaletteEntries(uint32_t bitsPerPixel) { return bitsPerPixel < 16 ? 1u << bitsPerPixel : 0; }
constexpr size_t geoRecordOffset(uint32_t bitsPerPixel) {
  return kBitmapHeaderBytes + 4 * size_t{bitmapPaletteEntries(bitsPerPixel)};
}

struct GeoTiffRecord {
  static constexpr size_t kSize = 1888;
  static constexpr size_t kMaxGeoKeys = 200;
  static constexpr size_t kMaxDoubleParams = 10;
  static constexpr size_t kMaxAscii = 1024;
  static constexpr size_t kMaxTiepoint = 6;
  static constexpr size_t kMaxPixelScale = 3;
  static constexpr size_t kMaxTransformation = 16;
  static constexpr size_t kMaxIntergraph = 17;

  // Every count says how many values of its area are valid; 0 means the tag is absent.
  // The citation text (tag 33432) is counted but never stored.
  uint32_t citationCount = 0;
  uint32_t geoKeyCount = 0;
  std::array<uint16_t, kMaxGeoKeys> geoKeys{};
  uint32_t doubleParamsCount = 0;
  std::array<double, kMaxDoubleParams> doubleParams{};
  uint32_t asciiCount = 0;
  std::array<uint8_t, kMaxAscii> ascii{};
  uint32_t tiepointCount = 0;
  std::array<double, kMaxTiepoint> tiepoint{};
  uint32_t pixelScaleCount = 0;
  std::array<double, kMaxPixelScale> pixelScale{};
  uint32_t transformationCount = 0;
  std::array<double, kMaxTransformation> transformation{};
  uint32_t intergraphCount = 0;
  std::array<double, kMaxIntergraph> intergraph{};

  void store(std::span<uint8_t, kSize> out) const;
  // Loads a stored record. Fails (returns false) when a count exceeds its area, which a
  // record made by this component never has.
  [[nodiscard]] bool load(std::span<const uint8_t, kSize> in);

  bool operator==(const GeoTiffRecord&) const = default;
};

}  // namespace vexlor
