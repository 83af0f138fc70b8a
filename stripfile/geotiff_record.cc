// Byte layout of GeoTiffRecord.
#include "stripfile/geotiff_record.h"

#include <bit>

#include "base/bytes.h"

namespace vexlor {
namespace {

// Each double goes out as its raw 64-bit pattern in little-endian order, so the record's bytes do
// not depend on the host.
template <size_t N>
void putDoubles(ByteWriter& w, const std::array<double, N>& values) {
  for (double v : values) w.u64le(std::bit_cast<uint64_t>(v));
}
template <size_t N>
void getDoubles(ByteReader& r, std::array<double, N>& values) {
  for (double& v : values) v = std::bit_cast<double>(r.u64le());
}

}  // namespace

// Offsets run 0 citationCount, 8 geoKeyCount, 416 doubleParams, 1528 tiepoint, 1584 pixelScale,
// 1616 transformation and 1752 intergraph, ending at 1888 = kSize. The zero pad words keep every
// double area at a multiple of 8.
void GeoTiffRecord::store(std::span<uint8_t, kSize> out) const {
  ByteWriter w(out);
  w.u32le(citationCount);
  w.u32le(0);
  w.u32le(geoKeyCount);
  // All 200 key slots are written whatever geoKeyCount says, so the layout is fixed.
  for (uint16_t k : geoKeys) w.u16le(k);
  w.u32le(doubleParamsCount);
  putDoubles(w, doubleParams);
  w.u32le(asciiCount);
  w.bytes(ascii);
  w.u32le(tiepointCount);
  putDoubles(w, tiepoint);
  w.u32le(pixelScaleCount);
  w.u32le(0);
  putDoubles(w, pixelScale);
  w.u32le(transformationCount);
  w.u32le(0);
  putDoubles(w, transformation);
  w.u32le(intergraphCount);
  w.u32le(0);
  putDoubles(w, intergraph);
}

bool GeoTiffRecord::load(std::span<const uint8_t, kSize> in) {
  ByteReader r(in);
  citationCount = r.u32le();
  // Pad words are skipped without checking that they are zero.
  r.skip(4);
  geoKeyCount = r.u32le();
  for (uint16_t& k : geoKeys) k = r.u16le();
  doubleParamsCount = r.u32le();
  getDoubles(r, doubleParams);
  asciiCount = r.u32le();
  // When the reader yields no bytes, ascii keeps its earlier content.
  auto text = r.bytes(kMaxAscii);
  if (!text.empty()) std::copy(text.begin(), text.end(), ascii.begin());
  tiepointCount = r.u32le();
  getDoubles(r, tiepoint);
  pixelScaleCount = r.u32le();
  r.skip(4);
  getDoubles(r, pixelScale);
  transformationCount = r.u32le();
  r.skip(4);
  getDoubles(r, transformation);
  intergraphCount = r.u32le();
  r.skip(4);
  getDoubles(r, intergraph);
  // Fields are overwritten before these checks, so a false return still leaves the record changed.
  // The pos test confirms that exactly 1888 bytes were consumed.
  return r.ok() && r.pos() == kSize && geoKeyCount <= kMaxGeoKeys && doubleParamsCount <= kMaxDoubleParams &&
         asciiCount <= kMaxAscii && tiepointCount <= kMaxTiepoint && pixelScaleCount <= kMaxPixelScale &&
         transformationCount <= kMaxTransformation && intergraphCount <= kMaxIntergraph;
}

}  // namespace vexlor
