// Whole BMP files: loading for compression and writing back after decompression.
#include "formats/bmp_file.h"

#include <array>
#include <cstring>

#include "base/bytes.h"
#include "base/file_io.h"
#include "formats/messages.h"

namespace vexlor {
namespace {

constexpr size_t kKeptHeaderSize = 54;  // file header (14) + information header (40)

std::array<uint8_t, 1024> greyTable() {
  std::array<uint8_t, 1024> t{};
  for (size_t i = 0; i < 256; ++i) t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = t[4 * i + 3] = static_cast<uint8_t>(i);
  return t;
}

}  // namespace

Status loadBmpData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits) {
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Bmp);
  record.releaseBuffers();
  ByteReader r(file);
  if (!r.seek(10)) return Corrupt("BMP header is truncated");
  const uint32_t dataOffset = r.u32le();
  r.skip(4);  // information header size: not consulted
  const int32_t width = static_cast<int32_t>(r.u32le());
  const int32_t height = static_cast<int32_t>(r.u32le());
  r.skip(2);  // planes
  const uint16_t bitCount = r.u16le();
  const uint32_t compression = r.u32le();
  if (!r.ok() || file.size() < kKeptHeaderSize) return Corrupt("BMP header is truncated");
  if (height < 0) return Unsupported("top-down bitmaps are not supported");
  if (compression != 0) return Unsupported("compressed bitmaps are not supported");
  if (bitCount != 8 && bitCount != 24) return Unsupported("only 8- and 24-bit bitmaps are supported");
  if (width <= 0 || height == 0) return Corrupt("bitmap has no pixels");

  // The image's own rows must be present (the last row's pad bytes may be missing); what the
  // record holds beyond them is read as far as the file goes and otherwise stays zero.
  const uint64_t stride = dibStride(static_cast<uint64_t>(width), bitCount);
  const uint64_t lastRow = static_cast<uint64_t>(width) * (bitCount / 8);
  const uint64_t available = dataOffset < file.size() ? file.size() - dataOffset : 0;
  if (available < lastRow || (available - lastRow) / stride < static_cast<uint64_t>(height) - 1)
    return Corrupt("bitmap pixel data ends early");

  VEXLOR_RETURN_IF_ERROR(setLoadedGeometry(record, width, height, bitCount, limits));
  const size_t n = available < record.pixels.size() ? static_cast<size_t>(available) : record.pixels.size();
  std::memcpy(record.pixels.data(), file.data() + dataOffset, n);
  record.sideData.assign(file.begin(), file.begin() + kKeptHeaderSize);
  record.sideDataSize = kKeptHeaderSize;
  return Status::Ok();
}

int loadBmp(LoadedImage& record, const char* path, Reporter& reporter, const ImageLimits& limits) {
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Bmp);
  std::vector<uint8_t> file;
  if (path == nullptr || !readWholeFile(path, &file).ok()) {
    reporter.messageBox(formatmsg::kBmpOpenError, formatmsg::kNoCaption);
    return 0;
  }
  if (!loadBmpData(file, record, limits).ok()) {
    record.releaseBuffers();
    return 0;
  }
  return 1;
}

int writeBmp(LoadedImage& record, const char* path, Reporter& reporter) {
  const uint32_t rawSize = record.fileHeader.rawSize;
  // A BMP destination needs the 54 header bytes its source kept.
  const bool usable = record.sideDataSize >= kKeptHeaderSize && record.sideData.size() == record.sideDataSize &&
                      record.pixels.size() == rawSize && path != nullptr;
  bool written = false;
  if (usable) {
    AtomicFile out;
    if (!out.open(path).ok()) {
      reporter.messageBox(formatmsg::kOpenError, formatmsg::kNoCaption);
    } else {
      Status s = out.write(record.sideData);
      if (s.ok() && loadU16Le(record.sideData.data() + 28) == 8) s = out.write(greyTable());
      if (s.ok()) s = out.write(record.pixels);
      if (s.ok()) s = out.commit();
      if (s.ok()) {
        written = true;
      } else {
        reporter.messageBox(formatmsg::kOpenError, formatmsg::kNoCaption);
      }
    }
  }
  record.releaseBuffers();
  return written ? 1 : 0;
}

}  // namespace vexlor
