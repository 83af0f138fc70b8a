// Whole BMP files: loading for compression and writing back after decompression.
#include "formats/bmp_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "base/file_io.h"
#include "formats/messages.h"

namespace vexlor {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kKeptHeaderSize = 54;  // file header (14) + information header (40)
constexpr uint32_t kGreyTableBytes = 1024;

// The compression field's values.
enum : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,  // OS/2 2.x: Huffman 1D
  kJpeg = 4,       // OS/2 2.x: RLE24
  kPng = 5,
  kAlphaBitFields = 6,
};

std::array<uint8_t, kGreyTableBytes> greyTable() {
  std::array<uint8_t, kGreyTableBytes> t{};
  for (size_t i = 0; i < 256; ++i) t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = t[4 * i + 3] = static_cast<uint8_t>(i);
  return t;
}

// One channel of a bit-field pixel: where it lies and how to widen it to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;  // mask >> shift

  static bool make(uint32_t mask, Channel& c) {
    c = Channel{};
    if (mask == 0) return true;  // absent (only alpha may be)
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    c.max = mask >> c.shift;
    return (c.max & (c.max + 1)) == 0;  // contiguous bits
  }
  uint32_t raw(uint32_t pixel) const { return (pixel & mask) >> shift; }
  // v × 255 / max rounded down, the widening Pillow applies (ImageMagick repeats the top
  // bits instead, which differs by one for some 5- and 6-bit values).
  uint8_t value(uint32_t pixel) const { return static_cast<uint8_t>(uint64_t{raw(pixel)} * 255 / max); }
};

// What the headers say, in one form for every header kind.
struct BmpInfo {
  uint32_t dataOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // always positive; topDown says how the rows lie
  bool topDown = false;
  uint16_t bitCount = 0;
  uint32_t compression = kRgb;
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  uint32_t colorsUsed = 0;
};

Status readInfo(std::span<const uint8_t> file, BmpInfo& info) {
  ByteReader r(file);
  r.skip(10);
  info.dataOffset = r.u32le();
  info.headerSize = r.u32le();
  if (!r.ok()) return Corrupt("BMP header is truncated");
  const uint32_t hs = info.headerSize;
  if (hs < 12 || (hs > 12 && hs < 16) || (hs > 64 && hs != 108 && hs != 124))
    return Unsupported("BMP information header size is not one any writer uses");
  // The information header, with the fields a short OS/2 2.x header leaves out read as zero.
  std::array<uint8_t, 124> h{};
  if (file.size() - kFileHeaderSize < hs) return Corrupt("BMP header is truncated");
  std::memcpy(h.data(), file.data() + kFileHeaderSize, hs);
  const bool core = hs == 12;
  const bool os2 = hs == 64 || (hs > 12 && hs < 40);
  if (core) {
    info.width = loadU16Le(h.data() + 4);
    info.height = static_cast<int16_t>(loadU16Le(h.data() + 6));
    info.bitCount = loadU16Le(h.data() + 10);
  } else {
    info.width = static_cast<int32_t>(loadU32Le(h.data() + 4));
    info.height = static_cast<int32_t>(loadU32Le(h.data() + 8));
    info.bitCount = loadU16Le(h.data() + 14);
    info.compression = loadU32Le(h.data() + 16);
    info.colorsUsed = loadU32Le(h.data() + 32);
  }
  info.topDown = info.height < 0;
  info.height = info.topDown ? -info.height : info.height;
  if (info.width <= 0 || info.height == 0) return Corrupt("bitmap has no pixels");

  switch (info.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return Unsupported("BMP bit count is not 1, 4, 8, 16, 24 or 32");
  }
  if (os2 && info.compression == kBitFields) return Unsupported("Huffman-coded OS/2 bitmaps are not supported");
  if (os2 && info.compression == kJpeg) return Unsupported("run-length coded 24-bit OS/2 bitmaps are not supported");
  switch (info.compression) {
    case kRgb: break;
    case kRle8:
      if (info.bitCount != 8) return Corrupt("BMP run-length coding does not fit its bit count");
      break;
    case kRle4:
      if (info.bitCount != 4) return Corrupt("BMP run-length coding does not fit its bit count");
      break;
    case kBitFields:
    case kAlphaBitFields: {
      if (info.bitCount != 16 && info.bitCount != 24 && info.bitCount != 32)
        return Corrupt("BMP bit fields with a bit count below 16");
      // Masks follow a 40-byte header; larger headers hold them.
      const size_t count = info.compression == kAlphaBitFields ? 4 : 3;
      std::span<const uint8_t> masks;
      if (hs == 40) {
        ByteReader m(file);
        m.seek(kFileHeaderSize + hs);
        masks = m.bytes(4 * count);
        if (!m.ok()) return Corrupt("BMP header is truncated");
      } else {
        masks = std::span<const uint8_t>(h).subspan(40, 4 * (hs >= 56 ? 4 : count));
      }
      for (size_t i = 0; i < masks.size() / 4; ++i) info.masks[i] = loadU32Le(masks.data() + 4 * i);
      break;
    }
    case kJpeg:
    case kPng: return Unsupported("BMP files holding JPEG or PNG data are not supported");
    default: return Unsupported("BMP compression is not one this loader knows");
  }
  if ((info.compression == kRle8 || info.compression == kRle4) && info.topDown)
    return Corrupt("run-length coded bitmaps cannot be top-down");
  if (info.bitCount <= 8 && info.colorsUsed > (1u << info.bitCount))
    return Corrupt("BMP colour table is larger than its bit count allows");
  return Status::Ok();
}

// Where the rows' pixels are taken from 16-, 24- and 32-bit rows.
struct ColourLayout {
  std::array<Channel, 4> channels;  // red, green, blue, alpha
};

Status colourLayout(const BmpInfo& info, ColourLayout& layout) {
  std::array<uint32_t, 4> masks = info.masks;
  if (info.compression == kRgb) {
    masks = info.bitCount == 16 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                : std::array<uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0};
  }
  const uint32_t pixelBits = info.bitCount == 32 ? 0xFFFFFFFFu : (1u << info.bitCount) - 1;
  uint32_t seen = 0;
  for (size_t i = 0; i < 4; ++i) {
    const uint32_t m = masks[i];
    if ((i < 3 && m == 0) || (m & ~pixelBits) != 0 || (m & seen) != 0 || !Channel::make(m, layout.channels[i]))
      return Corrupt("BMP colour masks are invalid");
    seen |= m;
  }
  return Status::Ok();
}

// Converts one file row of `width` pixels into an output row (8-bit indices or 24-bit blue,
// green, red). Returns false when an alpha value below full opacity was met.
bool convertRow(const BmpInfo& info, const ColourLayout& layout, const uint8_t* src, uint8_t* dst) {
  const size_t width = static_cast<size_t>(info.width);
  bool opaque = true;
  switch (info.bitCount) {
    case 1:
      for (size_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    case 4:
      for (size_t x = 0; x < width; ++x) dst[x] = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
      break;
    case 8: std::memcpy(dst, src, width); break;
    default: {
      const size_t bytes = info.bitCount / 8u;
      const Channel& alpha = layout.channels[3];
      for (size_t x = 0; x < width; ++x, src += bytes, dst += 3) {
        uint32_t p = 0;
        for (size_t k = 0; k < bytes; ++k) p |= uint32_t{src[k]} << (8 * k);
        dst[0] = layout.channels[2].value(p);
        dst[1] = layout.channels[1].value(p);
        dst[2] = layout.channels[0].value(p);
        if (alpha.mask != 0 && alpha.raw(p) != alpha.max) opaque = false;
      }
    }
  }
  return opaque;
}

// Run-length coded rows (bottom-up) into 8-bit index rows of `stride` bytes; pixels the data
// passes over (end of line, end of bitmap, delta moves) stay index 0.
Status decodeRle(const BmpInfo& info, std::span<const uint8_t> data, std::span<uint8_t> out, size_t stride) {
  const uint64_t width = static_cast<uint64_t>(info.width), height = static_cast<uint64_t>(info.height);
  const bool four = info.compression == kRle4;
  ByteReader r(data);
  uint64_t x = 0, y = 0;
  // Writers run on into the row's pad (ImageMagick codes whole padded rows): pixels past the
  // width are dropped, as other readers do.
  const auto put = [&](uint8_t index) {
    if (x < width) out[static_cast<size_t>(y * stride + x)] = index;
    ++x;
  };
  while (y < height) {
    const uint8_t count = r.u8();
    const uint8_t value = r.u8();
    if (!r.ok()) return Corrupt("BMP run-length data ends early");
    if (count != 0) {  // a run of `count` pixels
      for (unsigned i = 0; i < count; ++i) put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1: return Status::Ok();  // end of bitmap
      case 2: {
        const uint8_t dx = r.u8(), dy = r.u8();
        if (!r.ok()) return Corrupt("BMP run-length data ends early");
        x += dx;
        y += dy;
        if (x > width || y > height || (y == height && x != 0))
          return Corrupt("BMP run-length data moves past the image");
        break;
      }
      default: {  // `value` pixels given one by one, padded to a 16-bit boundary
        const size_t bytes = four ? (value + 1u) / 2u : value;
        std::span<const uint8_t> literal = r.bytes(bytes);
        if (!r.ok() || !r.skip(bytes & 1)) return Corrupt("BMP run-length data ends early");
        for (unsigned i = 0; i < value; ++i)
          put(four ? ((i & 1) ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
      }
    }
  }
  return Status::Ok();  // every row filled; an end-of-bitmap code is not needed after the last
}

// The 54 bytes kept for the image as loaded: the source's size, resolution and reserved
// fields; the rest described by describeStoredBitmap.
std::array<uint8_t, kKeptHeaderSize> keptHeader(std::span<const uint8_t> file, const BmpInfo& info,
                                                uint16_t storedBits) {
  std::array<uint8_t, kKeptHeaderSize> k{};
  ByteWriter w(k);
  w.u8('B');
  w.u8('M');
  w.u32le(0);                                     // file size: described below
  w.bytes(file.subspan(6, 4));                    // reserved
  w.u32le(0);                                     // pixel offset: described below
  w.u32le(40);
  w.u32le(static_cast<uint32_t>(info.width));
  w.u32le(static_cast<uint32_t>(info.height));
  w.u16le(1);
  w.u16le(storedBits);
  if (info.headerSize >= 40) {
    // Compression, image size, resolutions, colours used and important as the source has them,
    // for the description to keep what still holds.
    w.u32le(info.compression);
    w.bytes(file.subspan(kFileHeaderSize + 20, 20));
  }
  describeStoredBitmap(k);
  return k;
}

}  // namespace

void describeStoredBitmap(std::span<uint8_t, 54> k) {
  uint8_t* h = k.data();
  const uint16_t bits = loadU16Le(h + 28);
  const uint32_t width = loadU32Le(h + 18);
  const uint32_t height = loadU32Le(h + 22);
  const bool wasPlain = loadU32Le(h + 30) == kRgb;
  const uint64_t imageSize = dibStride(width, bits) * height;
  const uint32_t tableEntries = bits == 8 ? 256 : 0;
  const uint64_t offset = kKeptHeaderSize + 4 * tableEntries;
  storeU32Le(h + 2, static_cast<uint32_t>(offset + imageSize));
  storeU32Le(h + 10, static_cast<uint32_t>(offset));
  storeU32Le(h + 14, 40);
  storeU16Le(h + 26, 1);
  storeU32Le(h + 30, kRgb);
  // Image size may be 0 for plain rows; colours used 0 means the full table.
  const uint32_t keptSize = loadU32Le(h + 34);
  if (!wasPlain || (keptSize != 0 && keptSize != imageSize)) storeU32Le(h + 34, static_cast<uint32_t>(imageSize));
  const uint32_t used = loadU32Le(h + 46);
  if (used != 0 && used != tableEntries) storeU32Le(h + 46, tableEntries);
  if (loadU32Le(h + 50) > tableEntries) storeU32Le(h + 50, 0);
}

Status loadBmpData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits,
                   Reporter* reporter) {
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Bmp);
  record.releaseBuffers();
  BmpInfo info;
  VEXLOR_RETURN_IF_ERROR(readInfo(file, info));
  const bool indexed = info.bitCount <= 8;
  const uint16_t storedBits = indexed ? 8 : 24;
  ColourLayout layout;
  if (!indexed) VEXLOR_RETURN_IF_ERROR(colourLayout(info, layout));
  const bool rle = info.compression == kRle8 || info.compression == kRle4;

  // The image's own rows must be present (the last row's pad bytes may be missing). Checked
  // before anything is allocated, so a short file cannot ask for a large image.
  const uint64_t available = info.dataOffset < file.size() ? file.size() - info.dataOffset : 0;
  const uint64_t stride = dibStride(static_cast<uint64_t>(info.width), info.bitCount);
  const uint64_t lastRow = (static_cast<uint64_t>(info.width) * info.bitCount + 7) / 8;
  if (!rle && (available < lastRow || (available - lastRow) / stride < static_cast<uint64_t>(info.height) - 1))
    return Corrupt("bitmap pixel data ends early");
  if (rle && available == 0) return Corrupt("BMP run-length data ends early");

  VEXLOR_RETURN_IF_ERROR(setLoadedGeometry(record, info.width, info.height, storedBits, limits));
  const std::span<const uint8_t> data = file.subspan(static_cast<size_t>(file.size() - available));
  const size_t outStride = static_cast<size_t>(dibStride(static_cast<uint64_t>(info.width), storedBits));
  bool opaque = true;
  if (rle) {
    const Status s = decodeRle(info, data, record.pixels, outStride);
    if (!s.ok()) {
      record.releaseBuffers();
      return s;
    }
  } else if (info.bitCount == storedBits && !info.topDown && info.compression == kRgb) {
    // Rows already as stored: taken whole, with what follows them as far as the record goes.
    std::memcpy(record.pixels.data(), data.data(), std::min<size_t>(data.size(), record.pixels.size()));
  } else {
    std::vector<uint8_t> lastRowCopy;  // the last row may lack its pad bytes
    for (uint64_t row = 0; row < static_cast<uint64_t>(info.height); ++row) {
      const uint8_t* src = data.data() + row * stride;
      if (row * stride + stride > data.size()) {
        lastRowCopy.assign(src, data.data() + data.size());
        lastRowCopy.resize(static_cast<size_t>(stride), 0);
        src = lastRowCopy.data();
      }
      const uint64_t outRow = info.topDown ? static_cast<uint64_t>(info.height) - 1 - row : row;
      opaque &= convertRow(info, layout, src, record.pixels.data() + outRow * outStride);
    }
  }
  if (!opaque && reporter != nullptr) reporter->messageBox(formatmsg::kBmpAlphaDropped, formatmsg::kNoCaption);
  const std::array<uint8_t, kKeptHeaderSize> kept = keptHeader(file, info, storedBits);
  record.sideData.assign(kept.begin(), kept.end());
  record.sideDataSize = kKeptHeaderSize;
  return Status::Ok();
}

Status writeBmp(LoadedImage& record, const char* path, Reporter& reporter) {
  const uint32_t rawSize = record.fileHeader.rawSize;
  // A BMP destination needs the 54 header bytes its source kept.
  const bool usable = record.sideDataSize >= kKeptHeaderSize && record.sideData.size() == record.sideDataSize &&
                      record.pixels.size() == rawSize && path != nullptr;
  Status s = usable ? Status::Ok() : IoError("cannot write the destination image");
  if (usable) {
    // Only a header of exactly 54 bytes is followed straight by the table or the rows. The
    // rows it describes end where the record's may go on (24-bit rows whose width is not a
    // multiple of 4 are packed into more bytes): the file ends with them, as its size says.
    std::span<const uint8_t> rows(record.pixels);
    if (record.sideDataSize == kKeptHeaderSize) {
      uint8_t* h = record.sideData.data();
      describeStoredBitmap(std::span<uint8_t, kKeptHeaderSize>(h, kKeptHeaderSize));
      const uint64_t imageBytes = dibStride(loadU32Le(h + 18), loadU16Le(h + 28)) * loadU32Le(h + 22);
      if (imageBytes <= rows.size()) rows = rows.first(static_cast<size_t>(imageBytes));
    }
    AtomicFile out;
    s = out.open(path);
    if (s.ok()) s = out.write(record.sideData);
    if (s.ok() && loadU16Le(record.sideData.data() + 28) == 8) s = out.write(greyTable());
    if (s.ok()) s = out.write(rows);
    if (s.ok()) s = out.commit();
    if (!s.ok()) reportOutputFailure(reporter, path, s);
  }
  record.releaseBuffers();
  return s;
}

}  // namespace vexlor
