// TIFF strip walk and row decoding.
#include "stripfile/tiff_row_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "stripfile/ccitt_mh.h"
#include "stripfile/file_io.h"

namespace vexlor {
namespace {

// Built at compile time, this table maps each byte to the byte with its bit order reversed: bit b
// moves to bit 7 - b, so 0x01 becomes 0x80 and 0x03 becomes 0xC0.
constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    t[v] = static_cast<uint8_t>(r);
  }
  return t;
}();

}  // namespace

// This empties the chunk so that the next next() or take() calls refill(), which reads from
// filePos and never past `bytes` more bytes.
void TiffRowReader::startStrip(uint64_t filePos, uint64_t bytes) {
  nextFilePos_ = filePos;
  left_ = bytes;
  pos_ = end_ = 0;
}

// Reads at most kChunkSize bytes of what is left of the strip. It returns false at the strip's end
// or on a failed read, and callers treat both as a damaged or short strip. FillOrder 2 bytes are
// reversed here, once, so every decoder sees ordinary bit order.
bool TiffRowReader::refill() {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, kChunkSize));
  if (n == 0 || !readAt(f_, nextFilePos_, chunk_.data(), n)) return false;
  if (reverseBits_) {
    for (size_t i = 0; i < n; ++i) chunk_[i] = kReversedBits[chunk_[i]];
  }
  nextFilePos_ += n;
  left_ -= n;
  pos_ = 0;
  end_ = n;
  return true;
}

// Copies n bytes across chunk boundaries, refilling as it goes. On false, the bytes copied before
// the strip ran out stay in dst.
bool TiffRowReader::take(uint8_t* dst, size_t n) {
  while (n > 0) {
    if (pos_ == end_ && !refill()) return false;
    const size_t k = std::min(n, end_ - pos_);
    std::memcpy(dst, chunk_.data() + pos_, k);
    pos_ += k;
    dst += k;
    n -= k;
  }
  return true;
}

// Decodes the next row of the current strip into byteRowSize bytes.
bool TiffRowReader::decodeRow(const TIFDVar& dir, uint8_t* row) {
  const size_t size = dir.byteRowSize;
  switch (dir.compression) {
    case kCompressionNone:
      return take(row, size);
    case kCompressionCcittRle:
      return ccitt::decodeRow(*this, dir.width, row);
    // A header h below 128 copies h + 1 literal bytes. A header above 128 repeats the next byte
    // 257 - h times, so 254 gives 3 copies. 128 is skipped. A run that would pass the row end is
    // refused, not clipped.
    case kCompressionPackBits: {
      size_t done = 0;
      while (done < size) {
        const int h = next();
        if (h < 0) return false;
        if (h < 128) {
          const size_t n = static_cast<size_t>(h) + 1;
          if (n > size - done || !take(row + done, n)) return false;
          done += n;
        } else if (h > 128) {
          const size_t n = 257 - static_cast<size_t>(h);
          const int b = next();
          if (n > size - done || b < 0) return false;
          std::memset(row + done, b, n);
          done += n;
        }
      }
      return true;
    }
    default:
      return false;  // refused when the directory was read
  }
}

// Swaps the first and third byte of each 3-byte pixel. The row must hold 3 * width bytes.
void TiffRowReader::swapRedBlue(uint8_t* row, uint32_t width) {
  for (size_t i = 0; i < width; ++i) std::swap(row[3 * i], row[3 * i + 2]);
}

// Reverses the pixel order of the row in place. Depths other than 1, 2, 4, 8 and 24 are left as
// they are.
void TiffRowReader::mirrorRow(uint8_t* row, uint32_t width, uint32_t bitsPerPixel) {
  if (width < 2) return;
  switch (bitsPerPixel) {
    case 8:
      std::reverse(row, row + width);
      return;
    case 24:
      for (size_t i = 0, j = width - 1; i < j; ++i, --j) std::swap_ranges(row + 3 * i, row + 3 * i + 3, row + 3 * j);
      return;
    case 1:
    case 2:
    case 4: {
      const uint32_t b = bitsPerPixel;
      const uint32_t mask = (1u << b) - 1;
      // Pixel i lies in byte i * b / 8, with the first pixel in the high bits. With b = 2, pixel 5
      // is in byte 1 at shift 8 - 2 - 2 = 4.
      auto shiftOf = [b](size_t i) { return 8 - b - static_cast<uint32_t>(i * b % 8); };
      auto get = [&](size_t i) { return (row[i * b / 8] >> shiftOf(i)) & mask; };
      auto set = [&](size_t i, uint32_t v) {
        uint8_t& byte = row[i * b / 8];
        byte = static_cast<uint8_t>((byte & ~(mask << shiftOf(i))) | (v << shiftOf(i)));
      };
      for (size_t i = 0, j = width - 1; i < j; ++i, --j) {
        const uint32_t vi = get(i), vj = get(j);
        set(i, vj);
        set(j, vi);
      }
      return;
    }
    default:
      return;
  }
}

Status TiffRowReader::readRows(std::FILE* f, const TIFDVar& dir, uint32_t first, uint32_t count, uint8_t* dest,
                               size_t stride, bool reversed) {
  f_ = f;
  reverseBits_ = dir.fillOrder == 2;
  if (chunk_.empty()) chunk_.resize(kChunkSize);
  const uint32_t rps = dir.rowsPerStrip;
  const uint64_t end = uint64_t{first} + count;
  const size_t rowSize = dir.byteRowSize;
  auto destRow = [&](uint64_t i) { return dest + (reversed ? count - 1 - i : i) * stride; };

  // With rps 16, first 20 and count 30, end is 50, so strips 1 to 3 are visited (49 / 16 = 3).
  const uint32_t firstStrip = first / rps;
  const uint32_t lastStrip = static_cast<uint32_t>((end - 1) / rps);
  uint64_t out = 0;
  bool stoppedInsideStrip = false;
  for (uint32_t s = firstStrip; s <= lastStrip; ++s) {
    const uint64_t stripStart = uint64_t{s} * rps;
    // The last strip can be short: with height 50, strip 3 starts at 48 and holds 2 rows.
    const uint64_t stripRows = std::min<uint64_t>(rps, dir.height - stripStart);
    const uint64_t r0 = s == firstStrip ? first - stripStart : 0;
    const uint64_t r1 = std::min<uint64_t>(stripRows, end - stripStart);
    const uint64_t offset = dir.stripOffsets[s], bytes = dir.stripByteCnt[s];

    // Goes on from the previous call's stop only when this band starts at exactly the row that
    // call stopped before. The position is used once and then cleared below.
    if (r0 > 0 && resumeValid_ && resumeRow_ == first) {
      startStrip(resumeFilePos_, resumeLeft_);
    } else if (r0 > 0 && dir.compression == kCompressionNone) {
      const uint64_t skip = r0 * rowSize;
      if (skip > bytes) return Corrupt("strip is shorter than its rows");
      startStrip(offset + skip, bytes - skip);
    } else {
      startStrip(offset, bytes);
      // A band that starts inside a compressed strip decodes the rows before it and drops them.
      for (uint64_t r = 0; r < r0; ++r) {
        // The dropped rows are decoded into the band's first destination row, which the first kept
        // row then overwrites.
        if (!decodeRow(dir, destRow(out))) return Corrupt("strip data is damaged or cut short");
      }
    }
    resumeValid_ = false;

    for (uint64_t r = r0; r < r1; ++r, ++out) {
      uint8_t* row = destRow(out);
      if (!decodeRow(dir, row)) return Corrupt("strip data is damaged or cut short");
      // Clears the padding between the row data and the stride; stride must be at least
      // byteRowSize.
      std::memset(row + rowSize, 0, stride - rowSize);
      if (dir.bitsPerPixel == 24) swapRedBlue(row, dir.width);
      if (dir.mirrorRows) mirrorRow(row, dir.width, dir.bitsPerPixel);
    }
    // After the loop this holds for the last strip only: whether the band ended before that
    // strip's last row.
    stoppedInsideStrip = r1 < stripRows;
  }
  if (stoppedInsideStrip) {
    resumeValid_ = true;
    resumeRow_ = static_cast<uint32_t>(end);
    // Bytes still unread in the chunk are given back to both the file position and the remaining
    // count, so the resume point is the first byte not yet decoded.
    resumeFilePos_ = nextFilePos_ - (end_ - pos_);
    resumeLeft_ = left_ + (end_ - pos_);
  }
  return Status::Ok();
}

}  // namespace vexlor
