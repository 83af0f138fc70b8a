// GIF decoding (first image, LZW, interlace) and GIF89a encoding (LZW with a 5051-slot hash).
#include "formats/gif_file.h"

#include <array>
#include <cstring>
#include <memory>

#include "base/bytes.h"

namespace vexlor {
namespace {

constexpr int kMaxCodes = 4096;

// Passes over data sub-blocks: length bytes until a zero one.
bool skipSubBlocks(ByteReader& r) {
  for (;;) {
    const uint8_t n = r.u8();
    if (!r.ok()) return false;
    if (n == 0) return true;
    if (!r.skip(n)) return false;
  }
}

// Codes of `width` bits, least significant bit first, from the image's data sub-blocks.
class CodeReader {
 public:
  explicit CodeReader(std::span<const uint8_t> data) : data_(data) {}

  // The next code, or −1 once the sub-blocks (or the file) end.
  int next(int width) {
    while (bits_ < width) {
      if (blockLeft_ == 0) {
        if (ended_ || pos_ >= data_.size()) return end();
        blockLeft_ = data_[pos_++];
        if (blockLeft_ == 0) return end();
      }
      if (pos_ >= data_.size()) return end();
      acc_ |= static_cast<uint32_t>(data_[pos_++]) << bits_;
      bits_ += 8;
      --blockLeft_;
    }
    const int code = static_cast<int>(acc_ & ((1u << width) - 1));
    acc_ >>= width;
    bits_ -= width;
    return code;
  }

 private:
  int end() {
    ended_ = true;
    return -1;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  size_t blockLeft_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
  bool ended_ = false;
};

// Places decoded pixels: packs them into one bitmap row at the bitmap's depth and moves each
// full row to its place (bottom-up, following the interlace passes).
class RowSink {
 public:
  RowSink(std::span<uint8_t> bits, uint32_t width, uint32_t height, uint64_t stride, uint16_t bitCount,
          bool interlaced)
      : bits_(bits), width_(width), height_(height), stride_(static_cast<size_t>(stride)), bitCount_(bitCount),
        interlaced_(interlaced), row_(static_cast<size_t>(stride), 0) {}

  bool complete() const { return done_; }

  // False when the pixel would fall past the image's last row.
  bool put(uint8_t v) {
    if (done_) return false;
    if (bitCount_ == 8) {
      row_[x_] = v;
    } else if (bitCount_ == 4) {
      row_[x_ >> 1] |= static_cast<uint8_t>((v & 0x0F) << ((x_ & 1) ? 0 : 4));
    } else {
      row_[x_ >> 3] |= static_cast<uint8_t>((v & 1) << (7 - (x_ & 7)));
    }
    if (++x_ == width_) flushRow();
    return true;
  }

 private:
  void flushRow() {
    std::memcpy(bits_.data() + size_t{height_ - 1 - y_} * stride_, row_.data(), stride_);
    std::memset(row_.data(), 0, stride_);
    x_ = 0;
    if (++rowsDone_ == height_) {
      done_ = true;
      return;
    }
    if (!interlaced_) {
      ++y_;
      return;
    }
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    y_ += kStep[pass_];
    while (y_ >= height_ && pass_ < 3) y_ = kStart[++pass_];
  }

  std::span<uint8_t> bits_;
  uint32_t width_, height_;
  size_t stride_;
  uint16_t bitCount_;
  bool interlaced_;
  std::vector<uint8_t> row_;
  uint32_t x_ = 0, y_ = 0, rowsDone_ = 0;
  int pass_ = 0;
  bool done_ = false;
};

struct DecoderTables {
  std::array<uint16_t, kMaxCodes> prefix;
  std::array<uint8_t, kMaxCodes> suffix;
  std::array<uint8_t, kMaxCodes + 1> stack;
};

Status decodeImageData(CodeReader& codes, int minCodeSize, RowSink& sink) {
  auto t = std::make_unique<DecoderTables>();
  const int clear = 1 << minCodeSize;
  const int endCode = clear + 1;
  int next = clear + 2;
  int width = minCodeSize + 1;
  int prev = -1;
  uint8_t first = 0;
  for (;;) {
    const int code = codes.next(width);
    if (code < 0) break;
    if (code == clear) {
      next = clear + 2;
      width = minCodeSize + 1;
      prev = -1;
      continue;
    }
    if (code == endCode) break;
    if (prev < 0) {
      if (code > clear) return Corrupt("GIF code refers to no string");
      first = static_cast<uint8_t>(code);
      if (!sink.put(first)) return Corrupt("GIF image data runs past the image");
      prev = code;
      continue;
    }
    if (code > next || (code == next && next >= kMaxCodes)) return Corrupt("GIF code refers to no string");
    // Unwind the string backwards; prefixes always point to lower codes, so this ends.
    size_t sp = 0;
    int cur = code;
    if (code == next) {
      t->stack[sp++] = first;
      cur = prev;
    }
    while (cur > endCode) {
      t->stack[sp++] = t->suffix[cur];
      cur = t->prefix[cur];
    }
    if (cur >= clear) return Corrupt("GIF code refers to no string");
    t->stack[sp++] = static_cast<uint8_t>(cur);
    first = static_cast<uint8_t>(cur);
    while (sp > 0)
      if (!sink.put(t->stack[--sp])) return Corrupt("GIF image data runs past the image");
    if (next < kMaxCodes) {
      t->prefix[next] = static_cast<uint16_t>(prev);
      t->suffix[next] = first;
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    prev = code;
  }
  if (!sink.complete()) return Corrupt("GIF image data ends early");
  return Status::Ok();
}

}  // namespace

Status decodeGif(std::span<const uint8_t> file, PackedDib& out, const ImageLimits& limits) {
  out.block.clear();
  ByteReader r(file);
  const auto signature = r.bytes(6);
  if (!r.ok() || std::memcmp(signature.data(), "GIF", 3) != 0 ||
      (std::memcmp(signature.data() + 3, "87a", 3) != 0 && std::memcmp(signature.data() + 3, "89a", 3) != 0))
    return Corrupt("not a GIF file");
  r.skip(4);  // logical screen width and height
  const uint8_t screenFlags = r.u8();
  r.skip(2);  // background colour, aspect ratio
  int b = (screenFlags & 7) + 1;
  std::span<const uint8_t> table;
  if (screenFlags & 0x80) table = r.bytes(size_t{3} << b);
  if (!r.ok()) return Corrupt("GIF header is truncated");

  for (;;) {
    if (!r.has(1)) return Corrupt("GIF ends before its image");
    const uint8_t c = r.u8();
    if (c == 0x2C) break;
    if (c != 0x21) continue;
    const uint8_t label = r.u8();
    bool ok = r.ok();
    switch (label) {
      case 0x01: ok = ok && r.skip(13) && skipSubBlocks(r); break;  // plain text
      case 0xF9: ok = ok && r.skip(6); break;                        // graphic control
      case 0xFF: ok = ok && r.skip(12) && skipSubBlocks(r); break;  // application
      default: ok = ok && skipSubBlocks(r); break;                   // comment and others
    }
    if (!ok) return Corrupt("GIF extension is truncated");
  }

  r.skip(4);  // left, top
  const uint16_t width = r.u16le();
  const uint16_t height = r.u16le();
  const uint8_t imageFlags = r.u8();
  if (imageFlags & 0x80) {
    b = (imageFlags & 7) + 1;
    table = r.bytes(size_t{3} << b);
  }
  const bool interlaced = (imageFlags & 0x40) != 0;
  const uint8_t minCodeSize = r.u8();
  if (!r.ok()) return Corrupt("GIF image descriptor is truncated");
  if (width == 0 || height == 0) return Corrupt("GIF image has no pixels");
  if (minCodeSize < 1 || minCodeSize > 8) return Corrupt("GIF minimum code size out of range");
  if (!limits.fits(width, height)) return LimitExceeded("GIF image is too large");
  // Each code takes at least two bits and yields at most 4096 pixels: refuse images the data
  // left could never fill before allocating for them.
  if (uint64_t{width} * height / kMaxCodes / 4 > r.remaining()) return Corrupt("GIF image data ends early");

  const uint16_t bitCount = b == 1 ? 1 : b <= 4 ? 4 : 8;
  const uint64_t stride = dibStride(width, bitCount);
  VEXLOR_RETURN_IF_ERROR(makePackedDib(width, height, bitCount, 1u << bitCount, stride * height, out));

  // The colour table: the file's (red, green, blue) as blue, green, red, 0, or grey when the
  // file has none.
  std::span<uint8_t> dibTable = dibColorTable(out);
  const size_t entries = dibTable.size() / 4;
  for (size_t i = 0; i < entries; ++i) {
    uint8_t* e = dibTable.data() + 4 * i;
    if (!table.empty()) {
      if (3 * i + 2 >= table.size()) break;
      e[0] = table[3 * i + 2];
      e[1] = table[3 * i + 1];
      e[2] = table[3 * i];
    } else {
      e[0] = e[1] = e[2] = static_cast<uint8_t>(i * 255 / (entries - 1));
    }
  }

  CodeReader codes(file.subspan(r.pos()));
  RowSink sink(dibBits(out), width, height, stride, bitCount, interlaced);
  const Status s = decodeImageData(codes, minCodeSize, sink);
  if (!s.ok()) out.block.clear();
  return s;
}

// ---- Encoding ----------------------------------------------------------------------------

namespace {

constexpr int kHashSize = 5051;  // prime
constexpr uint16_t kEmptySlot = 0xFFFF;

struct HashSlot {
  uint16_t code;
  uint16_t prefix;
  uint8_t pixel;
};

// Packs codes least significant bit first into 255-byte sub-blocks appended to out.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put(int code, int width) {
    acc_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      byte(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void finish() {
    if (bits_ > 0) byte(static_cast<uint8_t>(acc_));
    acc_ = 0;
    bits_ = 0;
    flushBlock();
  }

 private:
  void byte(uint8_t v) {
    block_[blockLength_++] = v;
    if (blockLength_ == 255) flushBlock();
  }
  void flushBlock() {
    if (blockLength_ == 0) return;
    out_.push_back(static_cast<uint8_t>(blockLength_));
    out_.insert(out_.end(), block_.begin(), block_.begin() + blockLength_);
    blockLength_ = 0;
  }

  std::vector<uint8_t>& out_;
  std::array<uint8_t, 255> block_{};
  size_t blockLength_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace

Status encodeGif(const PackedDib& dib, std::vector<uint8_t>& out) {
  out.clear();
  IndexedRows rows;
  VEXLOR_RETURN_IF_ERROR(
      indexedRows(dib, "only 8-bit bitmaps are written as GIF", "bitmap size does not fit a GIF", &rows));
  const uint16_t width = rows.width, height = rows.height;
  std::array<uint8_t, 13 + 768 + 10 + 1> head{};
  ByteWriter hw(head);
  hw.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("GIF89a"), 6));
  hw.u16le(width);
  hw.u16le(height);
  hw.u8(0xF7);  // global table, 8-bit colour resolution, not sorted, 256 entries
  hw.u8(0);
  hw.u8(0);
  hw.bytes(rows.palette);
  hw.u8(0x2C);
  hw.u16le(0);
  hw.u16le(0);
  hw.u16le(width);
  hw.u16le(height);
  hw.u8(0);  // not interlaced, no local table
  constexpr int m = 8;
  hw.u8(m);
  if (!hw.ok()) return InvalidArgument("GIF header does not fit");
  out.reserve(head.size() + rows.stride * height / 2 + 64);
  out.insert(out.end(), head.begin(), head.end());

  auto table = std::make_unique<HashSlot[]>(kHashSize);
  const auto emptyTable = [&] {
    for (int i = 0; i < kHashSize; ++i) table[i].code = kEmptySlot;
  };
  CodeWriter codes(out);
  const int clear = 1 << m, endCode = clear + 1;
  int next = clear + 2, codeWidth = m + 1, limit = 1 << codeWidth;
  emptyTable();
  codes.put(clear, codeWidth);

  // Pixels from the top image row (the bitmap's last) down, left to right; the string runs on
  // across row ends.
  int prefix = -1;
  for (uint32_t row = height; row-- > 0;) {
    const uint8_t* px = rows.row(row);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t p = px[x];
      if (prefix < 0) {
        prefix = p;
        continue;
      }
      const int hash = (p << 4) ^ prefix;
      const int step = hash == 0 ? 1 : kHashSize - hash;
      int i = hash;
      while (table[i].code != kEmptySlot && !(table[i].prefix == prefix && table[i].pixel == p)) {
        i -= step;
        if (i < 0) i += kHashSize;
      }
      if (table[i].code != kEmptySlot) {
        prefix = table[i].code;
        continue;
      }
      codes.put(prefix, codeWidth);
      const int considered = next;
      if (next < kMaxCodes) table[i] = HashSlot{static_cast<uint16_t>(next++), static_cast<uint16_t>(prefix), p};
      if (considered == limit) {
        if (codeWidth >= 12) {
          codes.put(clear, 12);
          emptyTable();
          codeWidth = m + 1;
          limit = 1 << codeWidth;
          next = clear + 2;
        } else {
          ++codeWidth;
          limit <<= 1;
        }
      }
      prefix = p;
    }
  }
  codes.put(prefix, codeWidth);
  // A decoder adds its entry for the code just written before reading the next one; when that
  // fills the current width it reads the end code one bit wider.
  if (next == limit && codeWidth < 12) ++codeWidth;
  codes.put(endCode, codeWidth);
  codes.finish();
  out.push_back(0x00);  // block terminator
  out.push_back(0x3B);  // trailer
  return Status::Ok();
}

// ---- Loading and writing records -------------------------------------------------------------

Status loadGifData(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits) {
  record.fileHeader.sourceFormat = static_cast<uint16_t>(SourceFormat::Gif);
  record.releaseBuffers();
  PackedDib dib;
  VEXLOR_RETURN_IF_ERROR(decodeGif(file, dib, limits));
  const int32_t width = dib.width(), height = dib.height();
  const uint16_t bitCount = dib.bitCount();
  // Every depth becomes 8-bit indices, so that small tables compress and come back intact.
  VEXLOR_RETURN_IF_ERROR(setLoadedGeometry(record, width, height, 8, limits));
  const std::span<const uint8_t> bits = dibBits(dib);
  const size_t srcStride = static_cast<size_t>(dibStride(static_cast<uint64_t>(width), bitCount));
  const size_t dstStride = record.pixels.size() / static_cast<size_t>(height);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const uint8_t* src = bits.data() + y * srcStride;
    uint8_t* dst = record.pixels.data() + y * dstStride;
    if (bitCount == 8) {
      std::memcpy(dst, src, static_cast<size_t>(width));
    } else if (bitCount == 4) {
      for (size_t x = 0; x < static_cast<size_t>(width); ++x)
        dst[x] = static_cast<uint8_t>((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
    } else {
      for (size_t x = 0; x < static_cast<size_t>(width); ++x)
        dst[x] = static_cast<uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1);
    }
  }
  record.sideDataSize = 0;
  return Status::Ok();
}

Status writeGif(LoadedImage& record, const char* path, Reporter& reporter) {
  return writeIndexedImage(record, path, reporter, false, encodeGif);
}

}  // namespace vexlor
