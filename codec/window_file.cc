// Window images: header blocks cut to the window, rows written tile row by tile row.
#include "codec/window_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "stripfile/geotiff_record.h"

namespace vexlor {
namespace {

// The rows a full decode keeps the window in: bottom-up files count rows from the bottom.
uint32_t decodedRow(const CompressedImageInfo& info, const PictureWindow& w) {
  return info.bottomUp ? info.height - w.y - w.height : w.y;
}

Status checkWindow(const CompressedImageInfo& info, const PictureWindow& w) {
  return checkWindowBounds(w.x, w.y, w.width, w.height, info.sourceWidth, info.height);
}

// A bitmap header for a whole-image file's window: 8-bit with a grey palette, or 24-bit.
ImageHeaderBlock bitmapHeaderBlock(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint16_t* length) {
  ImageHeaderBlock block;
  const uint32_t palette = bitsPerPixel == 8 ? 1024 : 0;
  const uint64_t stride = stripRowStride(bitsPerPixel, width);
  uint8_t* b = block.bytes.data();
  b[0] = 'B';
  b[1] = 'M';
  storeU32Le(b + 2, static_cast<uint32_t>(kBitmapHeaderBytes + palette + stride * height));
  storeU32Le(b + 10, static_cast<uint32_t>(kBitmapHeaderBytes + palette));
  storeU32Le(b + 14, 40);
  storeU32Le(b + 18, width);
  storeU32Le(b + 22, height);
  storeU16Le(b + 26, 1);
  storeU16Le(b + 28, static_cast<uint16_t>(bitsPerPixel));
  storeU32Le(b + 34, static_cast<uint32_t>(stride * height));
  for (uint32_t i = 0; i < palette / 4; ++i)
    b[kBitmapHeaderBytes + 4 * i] = b[kBitmapHeaderBytes + 4 * i + 1] = b[kBitmapHeaderBytes + 4 * i + 2] =
        static_cast<uint8_t>(i);
  *length = static_cast<uint16_t>(kBitmapHeaderBytes + palette);
  return block;
}

}  // namespace

Status readGeoRecord(uint32_t bitsPerPixel, std::span<const uint8_t> block, GeoTiffRecord* record) {
  const size_t at = geoRecordOffset(bitsPerPixel);
  if (block.size() < at + GeoTiffRecord::kSize) return Corrupt("the header block is too short");
  if (!record->load(block.subspan(at).first<GeoTiffRecord::kSize>())) return Corrupt("the GeoTIFF record is damaged");
  return Status::Ok();
}

Status windowHeaderBlock(const CompressedImageInfo& info, std::span<const uint8_t> block, const PictureWindow& w,
                         ImageHeaderBlock* out) {
  VEXLOR_RETURN_IF_ERROR(checkWindow(info, w));
  if (block.size() < kBitmapHeaderBytes || block.size() > ImageHeaderBlock::kCapacity)
    return Corrupt("the header block is too short");
  std::copy(block.begin(), block.end(), out->bytes.begin());
  std::fill(out->bytes.begin() + static_cast<ptrdiff_t>(block.size()), out->bytes.end(), 0);
  uint8_t* b = out->bytes.data();
  const uint64_t imageBytes = stripRowStride(info.bitsPerPixel, w.width) * w.height;
  const uint32_t dataOffset = loadU32Le(b + 10);
  storeU32Le(b + 2, static_cast<uint32_t>(dataOffset + imageBytes));
  storeU32Le(b + 18, w.width);
  storeU32Le(b + 22, w.height);
  storeU32Le(b + 34, static_cast<uint32_t>(imageBytes));
  if (info.sourceKind == kKindBmp) return Status::Ok();

  // TIFF sources: the GeoTIFF record follows the bitmap header and palette.
  GeoTiffRecord geo;
  VEXLOR_RETURN_IF_ERROR(readGeoRecord(info.bitsPerPixel, block, &geo));
  // Each tie point ties raster point (I, J) to the ground; the window's own raster starts x
  // pixels right and y rows down.
  for (uint32_t i = 0; i + 6 <= geo.tiepointCount; i += 6) {
    geo.tiepoint[i] -= w.x;
    geo.tiepoint[i + 1] -= w.y;
  }
  if (geo.transformationCount == 16) {
    auto& m = geo.transformation;
    m[3] += m[0] * w.x + m[1] * w.y;
    m[7] += m[4] * w.x + m[5] * w.y;
    m[11] += m[8] * w.x + m[9] * w.y;
  }
  geo.store(std::span<uint8_t, GeoTiffRecord::kSize>(b + geoRecordOffset(info.bitsPerPixel), GeoTiffRecord::kSize));
  return Status::Ok();
}

Status decompressWindowToFile(WindowDecoder& decoder, const PictureWindow& w, const std::string& destinationPath,
                              Reporter& reporter) {
  const CompressedImageInfo& info = decoder.info();
  VEXLOR_RETURN_IF_ERROR(checkWindow(info, w));

  StripImageInfo out;
  out.height = w.height;
  out.width = w.width;
  out.bitsPerPixel = static_cast<uint8_t>(info.bitsPerPixel);
  out.samplesPerPixel = info.bitsPerPixel == 24 ? 3 : 1;
  out.rowStride = static_cast<uint32_t>(stripRowStride(info.bitsPerPixel, w.width));
  ImageHeaderBlock header;
  if (info.form == CompressedForm::kWholeImage) {
    out.kind = kKindBmp;
    header = bitmapHeaderBlock(w.width, w.height, info.bitsPerPixel, &out.headerBlockLength);
  } else {
    VEXLOR_RETURN_IF_ERROR(windowHeaderBlock(info, decoder.headerBlock(), w, &header));
    out.kind = info.sourceKind;
    out.headerBlockLength = static_cast<uint16_t>(decoder.headerBlock().size());
  }

  AtomicFile dst;
  VEXLOR_RETURN_IF_ERROR(dst.open(destinationPath));
  StripImageFile strip(reporter);
  VEXLOR_RETURN_IF_ERROR(strip.WriteHeader(dst.stream(), out, out.kind, header));
  // Bands of rows that end on tile-row edges, so each tile is decoded once or twice at most.
  const uint32_t first = decodedRow(info, w);
  std::vector<uint8_t> rows;
  for (uint32_t done = 0; done < w.height;) {
    const uint32_t row = first + done;
    const uint32_t band = std::min(w.height - done, info.tileHeight - row % info.tileHeight);
    rows.assign(size_t{band} * out.rowStride, 0);
    VEXLOR_RETURN_IF_ERROR(decoder.decodeFileRows(w.x, row, w.width, band, rows, out.rowStride));
    VEXLOR_RETURN_IF_ERROR(strip.WriteRows(dst.stream(), out, out.kind, done, band, rows));
    done += band;
  }
  return dst.commit();
}

}  // namespace vexlor
