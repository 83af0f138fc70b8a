// TIFF writer: header and colour map first, strips as the bands arrive, directory last.
#include "stripfile/tiff_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "stripfile/file_io.h"
#include "stripfile/messages.h"

namespace vexlor {
namespace {

// TIFF field type numbers.
constexpr uint16_t kShort = 3, kLong = 4, kRational = 5, kAscii = 2, kDouble = 12;

// One directory entry as written. `value` holds the data itself when it fits in 4 bytes, otherwise
// the little-endian file offset of the data.
struct IfdEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::array<uint8_t, 4> value;
};

// The 16-bit value fills the first two bytes of the entry; the other two stay zero.
IfdEntry shortEntry(uint16_t tag, uint32_t count, uint16_t v) {
  IfdEntry e{tag, kShort, count, {}};
  storeU16Le(e.value.data(), v);
  return e;
}
// Used for LONG values and also to store offsets for SHORT and RATIONAL entries whose data lies in
// the tail.
IfdEntry longEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
  IfdEntry e{tag, type, count, {}};
  storeU32Le(e.value.data(), v);
  return e;
}

}  // namespace

// Resets every member first, so one writer can be reused. Width is read at block byte 18, height
// at 22 and bits per pixel at 28. The palette follows kBitmapHeaderBytes, 4 bytes per entry in
// blue, green, red order.
Status TiffWriter::writeHeader(std::FILE* f, std::span<const uint8_t> block, bool geo, const ImageLimits& limits) {
  *this = TiffWriter{};
  if (block.size() < kBitmapHeaderBytes) return Corrupt(stripmsg::kBadHeaderBlock);
  width_ = loadU32Le(block.data() + 18);
  height_ = loadU32Le(block.data() + 22);
  bitsPerPixel_ = loadU16Le(block.data() + 28);
  const uint32_t bpp = bitsPerPixel_;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 24) return Corrupt(stripmsg::kBadHeaderBlock);
  if (!limits.fits(width_, height_)) return Corrupt(stripmsg::kBadHeaderBlock);
  const uint32_t entries = bitmapPaletteEntries(bpp);
  if (block.size() < geoRecordOffset(bpp) + (geo ? GeoTiffRecord::kSize : 0)) return Corrupt(stripmsg::kBadHeaderBlock);
  geo_ = geo;
  if (geo && !record_.load(block.subspan(geoRecordOffset(bpp)).first<GeoTiffRecord::kSize>()))
    return Corrupt(stripmsg::kBadHeaderBlock);

  // With 4 bpp and width 5, a row is 20 bits. That gives byteRowSize 3 and stride (20 + 31) / 8 =
  // 6 rounded down to a multiple of 4, which is 4. RowsPerStrip is then 8192 / 3 = 2730.
  const uint64_t rowBits = uint64_t{bpp} * width_;
  byteRowSize_ = static_cast<uint32_t>((rowBits + 7) / 8);
  stride_ = static_cast<uint32_t>(((rowBits + 31) / 8) & ~uint64_t{3});
  // At least 1, so a row longer than 8192 bytes gets a strip of its own. stripRows_ is clamped to
  // the height so the strip count is not inflated.
  rowsPerStrip_ = std::max<uint32_t>(1, kMaxStripBytes / byteRowSize_);
  stripRows_ = std::min(rowsPerStrip_, height_);
  stripCount_ = (height_ + stripRows_ - 1) / stripRows_;
  colourMapValues_ = 3 * entries;
  // The strips start right after the 8-byte header and the 16-bit colour map values. With 256
  // entries that is 768 values, so strips start at offset 1544.
  dataOffset_ = 8 + 2 * colourMapValues_;

  const uint8_t* pal = block.data() + kBitmapHeaderBytes;
  if (bpp == 24) {
    photometric_ = 2;
  } else {
    // A palette that is the full-range grey ramp of its depth (0, 255 / (entries - 1), ..., 255)
    // is a grey image, BlackIsZero; its inverse is WhiteIsZero. Any other palette keeps its
    // colours through the colour map.
    auto ramp = [pal, entries](bool inverse) {
      for (uint32_t i = 0; i < entries; ++i) {
        // For 4 entries the expected levels are 0, 85, 170 and 255. The fourth byte of each
        // palette entry is not compared.
        const uint32_t level = i * 255 / (entries - 1);
        const uint8_t v = static_cast<uint8_t>(inverse ? 255 - level : level);
        if (pal[4 * i] != v || pal[4 * i + 1] != v || pal[4 * i + 2] != v) return false;
      }
      return true;
    };
    // Photometric 1 is BlackIsZero, 0 is WhiteIsZero and 3 is a palette image.
    photometric_ = ramp(false) ? 1 : ramp(true) ? 0 : 3;
  }

  // Everything the file will hold must be addressable with 32-bit offsets.
  const uint64_t data = uint64_t{byteRowSize_} * height_;
  // The tail allows 6 bytes for the three BitsPerSample shorts and 16 for two rationals. It adds 8
  // per strip for the offset and count arrays when there are several, GeoTiffRecord::kSize for the
  // geo values, and 2 + 12 * 24 + 4 for the directory count, entries and next-directory offset.
  const uint64_t tail = 6 + 16 + (stripCount_ > 1 ? 8ull * stripCount_ : 0) + GeoTiffRecord::kSize + 2 + 12 * 24 + 4;
  // The limit is subtracted from the maximum instead of added to `data`, so the test itself cannot
  // overflow.
  if (data > 0xFFFFFFFFull - dataOffset_ - tail) return Unsupported(stripmsg::kTooLarge);

  std::vector<uint8_t> head(dataOffset_);
  ByteWriter w(head);
  w.u8('I');
  w.u8('I');
  w.u16le(42);
  // The first directory offset is written as 0 here. finish() rewrites the header with the real
  // offset, so the file is not a readable TIFF before then.
  w.u32le(0);
  for (int c = 2; c >= 0; --c) {  // all reds, then greens, then blues; the palette is blue, green, red
    // Each 8-bit component is scaled to 16 bits, so 0xFF becomes 0xFF00. Here c = 2 picks the red
    // byte of each blue, green, red entry.
    for (uint32_t i = 0; i < entries; ++i) w.u16le(static_cast<uint16_t>(pal[4 * i + c] * 256));
  }
  if (!writeAt(f, 0, head.data(), head.size())) return IoError(stripmsg::kWriteFailed);
  fileEnd_ = dataOffset_;
  buffer_.resize(std::max<size_t>(32768, byteRowSize_));
  return Status::Ok();
}

Status TiffWriter::writeRows(std::FILE* f, uint32_t startRow, uint32_t rowCount, std::span<const uint8_t> src) {
  if (buffer_.empty() || finished()) return InvalidArgument("no TIFF header written for these rows");
  // Written as height_ - startRow so that startRow + rowCount cannot overflow. startRow equals
  // nextRow_, which never passes the height, so the subtraction cannot underflow.
  if (startRow != nextRow_ || rowCount == 0 || rowCount > height_ - startRow)
    return InvalidArgument("TIFF rows must arrive in order, inside the image");
  if (src.size() / stride_ < rowCount) return InvalidArgument("row buffer is shorter than the rows");

  // The strips follow each other without gaps, so a strip split across two bands is
  // contiguous in the file and its offset and size follow from its rows.
  size_t fill = 0;
  for (uint32_t r = 0; r < rowCount; ++r) {
    // Flushes when the next row would not fit. Rows are stored at byteRowSize_ without the stride
    // padding, so each strip is exactly its rows' bytes.
    if (buffer_.size() - fill < byteRowSize_) {
      if (!writeAt(f, fileEnd_, buffer_.data(), fill)) return IoError(stripmsg::kWriteFailed);
      fileEnd_ += fill;
      fill = 0;
    }
    uint8_t* row = buffer_.data() + fill;
    std::memcpy(row, src.data() + size_t{r} * stride_, byteRowSize_);
    if (bitsPerPixel_ == 24) {
      // Source pixels are blue, green, red; TIFF RGB wants red first.
      for (size_t i = 0; i < width_; ++i) std::swap(row[3 * i], row[3 * i + 2]);
    }
    fill += byteRowSize_;
  }
  if (!writeAt(f, fileEnd_, buffer_.data(), fill)) return IoError(stripmsg::kWriteFailed);
  fileEnd_ += fill;
  nextRow_ += rowCount;
  if (!finished()) return Status::Ok();
  return finish(f);
}

// Builds the out-of-line values and the directory in memory. offset() is the file position the
// next appended byte will get, because the tail goes right after the last strip.
Status TiffWriter::finish(std::FILE* f) {
  std::vector<uint8_t> tail;
  auto offset = [&] { return static_cast<uint32_t>(fileEnd_ + tail.size()); };
  auto put16 = [&](uint16_t v) { tail.push_back(static_cast<uint8_t>(v)), tail.push_back(static_cast<uint8_t>(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(static_cast<uint16_t>(v)), put16(static_cast<uint16_t>(v >> 16)); };

  std::vector<IfdEntry> ifd;
  ifd.push_back(longEntry(256, kLong, 1, width_));
  ifd.push_back(longEntry(257, kLong, 1, height_));
  if (bitsPerPixel_ == 24) {
    // Three 8-bit values take 6 bytes and do not fit in the entry, so the entry holds the offset
    // of the three shorts appended next.
    ifd.push_back(longEntry(258, kShort, 3, offset()));
    put16(8), put16(8), put16(8);
  } else {
    ifd.push_back(shortEntry(258, 1, static_cast<uint16_t>(bitsPerPixel_)));
  }
  ifd.push_back(shortEntry(259, 1, 1));
  ifd.push_back(shortEntry(262, 1, photometric_));
  const size_t stripOffsetsAt = ifd.size();
  // With a single strip, this entry and StripByteCounts hold the value itself. With several
  // strips, both are changed below to point at arrays.
  ifd.push_back(longEntry(273, kLong, stripCount_, dataOffset_));
  ifd.push_back(shortEntry(277, 1, bitsPerPixel_ == 24 ? 3 : 1));
  ifd.push_back(longEntry(278, kLong, 1, rowsPerStrip_));
  // With height 5000 and 2730 rows per strip there are 2 strips, and the last holds 5000 - 2730 =
  // 2270 rows.
  const uint32_t lastStripRows = height_ - (stripCount_ - 1) * stripRows_;
  ifd.push_back(longEntry(279, kLong, stripCount_, lastStripRows * byteRowSize_));
  // X and Y resolution are 96/1, and ResolutionUnit 2 (inch) is set below.
  ifd.push_back(longEntry(282, kRational, 1, offset()));
  put32(96), put32(1);
  ifd.push_back(longEntry(283, kRational, 1, offset()));
  put32(96), put32(1);
  ifd.push_back(shortEntry(296, 1, 2));
  if (stripCount_ > 1) {
    storeU32Le(ifd[stripOffsetsAt].value.data(), offset());
    for (uint32_t s = 0; s < stripCount_; ++s) put32(dataOffset_ + s * stripRows_ * byteRowSize_);
    // Index stripOffsetsAt + 3 is StripByteCounts, because tags 277, 278 and 279 were pushed after
    // 273, in that order.
    storeU32Le(ifd[stripOffsetsAt + 3].value.data(), offset());
    for (uint32_t s = 0; s < stripCount_; ++s) put32((s + 1 < stripCount_ ? stripRows_ : lastStripRows) * byteRowSize_);
  }
  // The ColorMap value is offset 8, where writeHeader wrote the map.
  if (photometric_ == 3) ifd.push_back(shortEntry(320, colourMapValues_, 8));

  if (!geo_) {
    ifd.push_back(shortEntry(274, 1, 1));
  } else {
    // Values of at most 4 bytes go into the entry itself.
    auto geoTag = [&](uint16_t tag, uint16_t type, uint32_t count, auto&& putValues) {
      // A zero count writes no entry. The values are appended first; if they take at most 4 bytes
      // they move into the entry and the tail is cut back.
      if (count == 0) return;
      const size_t at = tail.size();
      putValues();
      IfdEntry e{tag, type, count, {}};
      if (tail.size() - at <= 4) {
        std::copy(tail.begin() + static_cast<ptrdiff_t>(at), tail.end(), e.value.begin());
        tail.resize(at);
      } else {
        storeU32Le(e.value.data(), static_cast<uint32_t>(fileEnd_ + at));
      }
      ifd.push_back(e);
    };
    auto doubles = [&](const auto& area, uint32_t count) {
      // Each double is written as two little-endian 32-bit halves with the low half first, which
      // gives the little-endian 8-byte value.
      return [&, count] {
        for (uint32_t i = 0; i < count; ++i) {
          const uint64_t bits = std::bit_cast<uint64_t>(area[i]);
          put32(static_cast<uint32_t>(bits)), put32(static_cast<uint32_t>(bits >> 32));
        }
      };
    };
    const GeoTiffRecord& g = record_;
    geoTag(33922, kDouble, g.tiepointCount, doubles(g.tiepoint, g.tiepointCount));
    geoTag(33550, kDouble, g.pixelScaleCount, doubles(g.pixelScale, g.pixelScaleCount));
    geoTag(34735, kShort, g.geoKeyCount, [&] {
      for (uint32_t i = 0; i < g.geoKeyCount; ++i) put16(g.geoKeys[i]);
    });
    geoTag(34737, kAscii, g.asciiCount, [&] { tail.insert(tail.end(), g.ascii.begin(), g.ascii.begin() + g.asciiCount); });
    geoTag(34736, kDouble, g.doubleParamsCount, doubles(g.doubleParams, g.doubleParamsCount));
    geoTag(34264, kDouble, g.transformationCount, doubles(g.transformation, g.transformationCount));
    geoTag(33920, kDouble, g.intergraphCount, doubles(g.intergraph, g.intergraphCount));
  }

  // Entries in ascending tag order, as TIFF requires; the values stay where they were written.
  std::stable_sort(ifd.begin(), ifd.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  const uint32_t ifdOffset = offset();
  put16(static_cast<uint16_t>(ifd.size()));
  for (const IfdEntry& e : ifd) {
    put16(e.tag), put16(e.type), put32(e.count);
    tail.insert(tail.end(), e.value.begin(), e.value.end());
  }
  // A next-directory offset of 0 marks this as the only directory.
  put32(0);

  uint8_t head[8];
  head[0] = head[1] = 'I';
  storeU16Le(head + 2, 42);
  storeU32Le(head + 4, ifdOffset);
  // The directory goes out before the header that points to it, and the flush makes a failed write
  // show up here.
  if (!writeAt(f, fileEnd_, tail.data(), tail.size()) || !writeAt(f, 0, head, 8) || std::fflush(f) != 0)
    return IoError(stripmsg::kWriteFailed);
  fileEnd_ += tail.size();
  // Releasing the buffer makes writeRows refuse any further rows.
  buffer_ = {};
  return Status::Ok();
}

}  // namespace vexlor
