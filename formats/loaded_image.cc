// The loaded-image record, PackedDib helpers, format detection and loader dispatch.
#include "formats/loaded_image.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "base/bytes.h"
#include "base/file_io.h"
#include "formats/bmp_file.h"
#include "formats/gif_file.h"
#include "formats/jpeg_decoder.h"
#include "formats/messages.h"
#include "formats/pcx_file.h"

namespace vexlor {

// Swapping with empty temporaries gives the memory back; clear() would keep the capacity.
void LoadedImage::releaseBuffers() {
  std::vector<uint8_t>().swap(pixels);
  std::vector<uint8_t>().swap(codedData);
  std::vector<uint8_t>().swap(sideData);
}

// Rows are padded to a multiple of four pixels and then multiplied by bands. Example: width 5,
// bands 3 gives (5 + 3) / 4 × 4 × 3 = 24 bytes a row, and height 10 gives 240.
uint64_t loadedRawSize(int64_t width, int64_t height, int64_t bands) {
  if (width <= 0 || height <= 0 || bands <= 0) return 0;
  const uint64_t row = (static_cast<uint64_t>(width) + 3) / 4 * 4 * static_cast<uint64_t>(bands);
  // The check divides rather than multiplies, so row × height cannot wrap; 0 signals the overflow.
  if (static_cast<uint64_t>(height) > std::numeric_limits<uint64_t>::max() / row) return 0;
  return row * static_cast<uint64_t>(height);
}

Status setLoadedGeometry(LoadedImage& record, int64_t width, int64_t height, int32_t bitCount,
                         const ImageLimits& limits) {
  // Only these two depths give whole bands: 8 / 8 = 1 and 24 / 8 = 3.
  if (bitCount != 8 && bitCount != 24) return Unsupported("only 8- and 24-bit images can be compressed");
  if (width <= 0 || height <= 0) return Corrupt("image has no pixels");
  const uint32_t bands = static_cast<uint32_t>(bitCount) / 8;
  const uint64_t paddedWidth = (static_cast<uint64_t>(width) + 3) / 4 * 4;
  // The limits see the padded width, so a 5-pixel image is checked as 8 pixels wide.
  if (!limits.fits(paddedWidth, static_cast<uint64_t>(height), bands)) return LimitExceeded("image is too large");
  const uint64_t rawSize = loadedRawSize(width, height, bands);
  // A 0 from loadedRawSize means the size overflowed 64 bits.
  if (rawSize == 0 || rawSize > std::numeric_limits<uint32_t>::max())
    return Unsupported("image is too large for a compressed file");
  // The record is written only after every check has passed, so a refused geometry leaves it as it
  // was.
  record.width = static_cast<int32_t>(width);
  record.height = static_cast<int32_t>(height);
  record.bitCount = bitCount;
  record.bands = static_cast<int32_t>(bands);
  // The zero fill is why bytes no loader writes stay zero.
  record.pixels.assign(static_cast<size_t>(rawSize), 0);
  return Status::Ok();
}

// ---- PackedDib ---------------------------------------------------------------------------

namespace {

// A block shorter than the header reads 0 for every field, which callers refuse as no pixels.
uint32_t headerU32(const PackedDib& dib, size_t offset) {
  return dib.block.size() >= PackedDib::kHeaderSize ? loadU32Le(dib.block.data() + offset) : 0;
}

// The end is clipped to the block. Example: 8 bits and colorsUsed 0 need 40 + 1024 = 1064 bytes; a
// 500-byte block gives 500, leaving a 460-byte table.
size_t colorTableEnd(const PackedDib& dib) {
  const uint64_t end = PackedDib::kHeaderSize + uint64_t{4} * dibColorCount(dib);
  return end <= dib.block.size() ? static_cast<size_t>(end) : dib.block.size();
}

}  // namespace

// Width and height sit at offsets 4 and 8 of the header. A stored value above 0x7FFFFFFF reads as
// negative, which indexedRows and dibToRgbRows refuse.
int32_t PackedDib::width() const { return static_cast<int32_t>(headerU32(*this, 4)); }
int32_t PackedDib::height() const { return static_cast<int32_t>(headerU32(*this, 8)); }
// The bit count sits at offset 14, after the size, width, height and the 2-byte planes field.
uint16_t PackedDib::bitCount() const {
  return block.size() >= kHeaderSize ? loadU16Le(block.data() + 14) : 0;
}
uint32_t PackedDib::colorsUsed() const { return headerU32(*this, 32); }

// Example: width 5 at 24 bits gives (120 + 31) / 32 × 4 = 16 bytes; at 8 bits it gives (40 + 31) /
// 32 × 4 = 8.
uint64_t dibStride(uint64_t width, uint32_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

uint32_t dibColorCount(const PackedDib& dib) {
  // A non-zero colorsUsed wins even at 24 bits or above 256, which moves where dibBits starts.
  if (dib.colorsUsed() != 0) return dib.colorsUsed();
  switch (dib.bitCount()) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

std::span<uint8_t> dibColorTable(PackedDib& dib) {
  if (dib.block.size() < PackedDib::kHeaderSize) return {};
  // The length comes from the clipped end, so the span never runs past the block.
  return std::span<uint8_t>(dib.block).subspan(PackedDib::kHeaderSize, colorTableEnd(dib) - PackedDib::kHeaderSize);
}
std::span<const uint8_t> dibColorTable(const PackedDib& dib) {
  if (dib.block.size() < PackedDib::kHeaderSize) return {};
  return std::span<const uint8_t>(dib.block).subspan(PackedDib::kHeaderSize,
                                                     colorTableEnd(dib) - PackedDib::kHeaderSize);
}

std::span<uint8_t> dibBits(PackedDib& dib) {
  const uint64_t start = PackedDib::kHeaderSize + uint64_t{4} * dibColorCount(dib);
  // A start exactly at the block's end passes and yields an empty span.
  if (start > dib.block.size()) return {};
  return std::span<uint8_t>(dib.block).subspan(static_cast<size_t>(start));
}
std::span<const uint8_t> dibBits(const PackedDib& dib) {
  const uint64_t start = PackedDib::kHeaderSize + uint64_t{4} * dibColorCount(dib);
  if (start > dib.block.size()) return {};
  return std::span<const uint8_t>(dib.block).subspan(static_cast<size_t>(start));
}

Status makePackedDib(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colorsUsed, uint64_t pixelBytes,
                     PackedDib& out) {
  // The 0x7FFFFFFF bound keeps width() and height() positive when they are read back as int32_t.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return InvalidArgument("bitmap has no pixels");
  const uint64_t stride = dibStride(width, bitCount);
  // Dividing avoids the overflow of stride × height. Example: width 5, 8 bits, height 3 gives
  // stride 8, so 24 bytes pass and 23 fail.
  if (pixelBytes / stride < height) return InvalidArgument("bitmap rows do not fit");
  // The image-size field written below holds only 32 bits.
  if (pixelBytes > std::numeric_limits<uint32_t>::max()) return Unsupported("bitmap is too large");
  uint32_t tableCount = colorsUsed;
  // These are the same defaults dibColorCount uses, so dibColorTable and dibBits of the result
  // match the block laid out here.
  if (tableCount == 0) tableCount = bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
  if (tableCount > 256) return InvalidArgument("colour table too large");
  const uint64_t total = PackedDib::kHeaderSize + uint64_t{4} * tableCount + pixelBytes;
  // The table and rows stay zero for the caller to fill.
  out.block.assign(static_cast<size_t>(total), 0);
  ByteWriter w(out.block);
  w.u32le(40);
  w.u32le(width);
  w.u32le(height);
  w.u16le(1);
  w.u16le(bitCount);
  w.u32le(0);  // compression
  w.u32le(static_cast<uint32_t>(pixelBytes));
  w.u32le(0);  // resolutions
  w.u32le(0);
  w.u32le(colorsUsed);
  w.u32le(0);  // colours important
  return w.ok() ? Status::Ok() : InvalidArgument("bitmap header does not fit");
}

Status indexedRows(const PackedDib& dib, const char* notEightBit, const char* tooLarge, IndexedRows* out) {
  if (dib.bitCount() != 8) return InvalidArgument(notEightBit);
  const int32_t w = dib.width(), h = dib.height();
  // The writers this serves keep sizes in 16 bits.
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return InvalidArgument(tooLarge);
  out->width = static_cast<uint16_t>(w);
  out->height = static_cast<uint16_t>(h);
  // The stride comes from the validated 16-bit width. The bits start wherever dibColorCount puts
  // the table's end.
  out->stride = static_cast<size_t>(dibStride(out->width, 8));
  out->bits = dibBits(dib);
  if (out->bits.size() / out->stride < out->height) return InvalidArgument("bitmap rows are missing");
  const std::span<const uint8_t> colours = dibColorTable(dib);
  // Blue, green, red, reserved in the bitmap; a table cut short by the block keeps what it has.
  for (size_t i = 0; i < 256; ++i) {
    // Each byte is checked on its own, so a table cut off inside an entry keeps the bytes it has.
    const size_t e = 4 * i;
    out->palette[3 * i] = e + 2 < colours.size() ? colours[e + 2] : 0;
    out->palette[3 * i + 1] = e + 1 < colours.size() ? colours[e + 1] : 0;
    out->palette[3 * i + 2] = e < colours.size() ? colours[e] : 0;
  }
  return Status::Ok();
}

// ---- Format detection and dispatch --------------------------------------------------------

std::optional<SourceFormat> sourceFormatFromName(const char* path) {
  // A null path matches nothing.
  if (path == nullptr) return std::nullopt;
  // The last three characters: step back over UTF-8 continuation bytes so that a multi-byte
  // character counts once and never matches by its trailing bytes.
  const size_t length = std::strlen(path);
  // Example: with "xé", where é is the two bytes C3 A9, start goes 3 → 2 (continuation) → 1 (lead
  // byte) → 0, so the tail is "xé". A path of fewer than three characters is compared whole.
  size_t start = length;
  for (int chars = 0; chars < 3 && start > 0; ++chars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) --start;
  }
  // No dot is required: "imagebmp" matches just as "image.bmp" does.
  const char* tail = path + start;
  struct Name {
    const char* lower;
    const char* upper;
    SourceFormat format;
  };
  static constexpr Name kNames[] = {
      {"bmp", "BMP", SourceFormat::Bmp}, {"gif", "GIF", SourceFormat::Gif}, {"jpg", "JPG", SourceFormat::Jpeg},
      {"pcx", "PCX", SourceFormat::Pcx}, {"tif", "TIF", SourceFormat::Tiff},
  };
  // strcmp needs an exact match, so "Jpg" and a ".jpeg" tail of "peg" both give nothing.
  for (const Name& n : kNames)
    if (std::strcmp(tail, n.lower) == 0 || std::strcmp(tail, n.upper) == 0) return n.format;
  return std::nullopt;
}

std::optional<SourceFormat> sourceFormatFromContent(std::span<const uint8_t> head) {
  // A head shorter than the magic never matches.
  auto starts = [&](std::initializer_list<uint8_t> magic) {
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
  };
  if (starts({'B', 'M'})) return SourceFormat::Bmp;
  if (starts({'G', 'I', 'F', '8'})) return SourceFormat::Gif;
  if (starts({0xFF, 0xD8, 0xFF})) return SourceFormat::Jpeg;
  // 42 is '*', the TIFF version word in either byte order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return SourceFormat::Tiff;
  // PCX: manufacturer 10, a known version, run-length encoding 1, 1 to 8 bits per plane.
  if (head.size() >= 4 && head[0] == 0x0A && (head[1] <= 5 && head[1] != 1) && head[2] == 1 && head[3] >= 1 &&
      head[3] <= 8)
    return SourceFormat::Pcx;
  // Reached for any head that fits none of the checks above, including heads shorter than two
  // bytes.
  return std::nullopt;
}

namespace {

// The shared body of the whole-file loaders: sets sourceFormat, reads the file and runs the
// in-memory loader `load`. With a reporter, `openError` (when not null) is shown if the file
// cannot be read and the loader's reason if it refuses the file. Buffers are released when
// the loader fails.
template <class Load>
Status loadWholeFile(LoadedImage& record, const char* path, SourceFormat format, Load load, Reporter* reporter,
                     const char* openError) {
  // sourceFormat is set before the read, so it stays set even when the read fails.
  record.fileHeader.sourceFormat = static_cast<uint16_t>(format);
  std::vector<uint8_t> file;
  // A null path counts as an unreadable file, without calling readWholeFile.
  Status s = path != nullptr ? readWholeFile(path, &file) : IoError("cannot open file");
  if (!s.ok()) {
    // Only the BMP case passes an openError, so read failures of the other formats are only
    // returned.
    if (reporter != nullptr && openError != nullptr) reporter->messageBox(openError, formatmsg::kNoCaption);
    return s;
  }
  // `file` is freed when this returns, so a loader must copy whatever it keeps from the span.
  s = load(std::span<const uint8_t>(file));
  if (!s.ok()) {
    if (reporter != nullptr) reporter->messageBox(s.message(), formatmsg::kNoCaption);
    // Releasing here means a loader that fails partway leaves no buffers behind.
    record.releaseBuffers();
  }
  return s;
}

using LoadImageData = Status (*)(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits);
using LoadReportedImageData = Status (*)(std::span<const uint8_t> file, LoadedImage& record,
                                         const ImageLimits& limits, Reporter* reporter);

}  // namespace

Status loadSource(LoadedImage& record, const char* path, SourceFormat format, Reporter& reporter,
                  const ImageLimits& limits) {
  // The lambdas capture record, limits and reporter by reference. That holds because loadWholeFile
  // calls them before loadSource returns.
  auto reporting = [&](LoadReportedImageData load) {
    return [&record, &limits, &reporter, load](std::span<const uint8_t> f) { return load(f, record, limits, &reporter); };
  };
  auto plain = [&](LoadImageData load) {
    return [&record, &limits, load](std::span<const uint8_t> f) { return load(f, record, limits); };
  };
  switch (format) {
    case SourceFormat::Bmp:
      return loadWholeFile(record, path, format, reporting(loadBmpData), &reporter, formatmsg::kBmpOpenError);
    case SourceFormat::Jpeg: return loadWholeFile(record, path, format, reporting(loadJpegData), &reporter, nullptr);
    case SourceFormat::Gif: return loadWholeFile(record, path, format, plain(loadGifData), nullptr, nullptr);
    case SourceFormat::Pcx: return loadWholeFile(record, path, format, plain(loadPcxData), nullptr, nullptr);
    // TIFF files are not read here: the path is not used and only the header is reset.
    case SourceFormat::Tiff: prepareTiff(record); return Status::Ok();
  }
  // Reached only for a value outside the enumerators.
  return Unsupported("no loader for this source format");
}

void prepareTiff(LoadedImage& record) {
  // The whole header is reset first, so no field from an earlier image survives.
  record.fileHeader = CompressedFileHeader{};
  record.fileHeader.marker = kCompressedFileMarker;
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Tiff);
  record.fileHeader.headerSize = 0;
}

Status writeIndexedImage(LoadedImage& record, const char* path, Reporter& reporter, bool invertedGrey,
                      EncodeIndexedImage encode) {
  const CompressedFileHeader& h = record.fileHeader;
  PackedDib dib;
  std::vector<uint8_t> encoded;
  // With loadedRawSize rows, each 8-bit row is (width + 3) / 4 × 4 bytes, which equals
  // dibStride(width, 8). Example: width 5 gives 8 bytes either way, so rawSize fills the bitmap's
  // rows exactly.
  bool ok = path != nullptr && record.pixels.size() == h.rawSize &&
            makePackedDib(h.width, h.height, 8, 256, h.rawSize, dib).ok();
  if (ok) {
    std::span<uint8_t> table = dibColorTable(dib);
    for (size_t i = 0; i < 256; ++i) {
      // Example: inverted, entry 0 becomes 255 and entry 255 becomes 0. The reserved byte gets v
      // too.
      const uint8_t v = static_cast<uint8_t>(invertedGrey ? 255 - i : i);
      table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = table[4 * i + 3] = v;
    }
    // dibBits starts at 40 + 1024, and the block was sized for exactly rawSize more bytes, which
    // equals pixels.size().
    std::memcpy(dibBits(dib).data(), record.pixels.data(), record.pixels.size());
    // Freed before encoding so only one copy of the pixels is held; the call at 714 covers the
    // paths that skip this block.
    record.releaseBuffers();
    ok = encode(dib, encoded).ok();
  }
  record.releaseBuffers();
  // Failures before writing return without a message box; only a failed write is reported.
  if (!ok) return IoError("cannot write the destination image");
  const Status s = writeFileAtomically(path, encoded);
  if (!s.ok()) reportOutputFailure(reporter, path, s);
  return s;
}

void reportOutputFailure(Reporter& reporter, const char* path, const Status& s) {
  reporter.messageBox(formatmsg::kOpenError, formatmsg::kNoCaption);
  // A null path is explained as an empty name.
  reporter.explain(fileMessage(path != nullptr ? path : "", s));
}

Status loadJpegData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits,
                    Reporter* reporter) {
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Jpeg);
  // Released first, so a refused file leaves none of the previous image's buffers.
  record.releaseBuffers();
  DecodedJpeg decoded;
  VEXLOR_RETURN_IF_ERROR(decodeJpegFile(file, decoded, limits, reporter));
  // JPEG sources always load as 24-bit images.
  VEXLOR_RETURN_IF_ERROR(setLoadedGeometry(record, decoded.width, decoded.height, 24, limits));
  // The decoder's rows are at the 24-bit bitmap stride, never longer than the record's rows.
  const size_t n = decoded.pixels.size() < record.pixels.size() ? decoded.pixels.size() : record.pixels.size();
  // Guarded because memcpy with a null pointer from an empty vector is undefined even for length
  // 0.
  if (n != 0) std::memcpy(record.pixels.data(), decoded.pixels.data(), n);
  record.sideDataSize = 0;
  return Status::Ok();
}


}  // namespace vexlor
