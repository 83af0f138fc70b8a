// Readers through the C interface: windows of streams and of compressed files of both forms
// against full decodes, windows in picture coordinates whatever order the file keeps its rows
// in, the same bytes from a file, memory and a caller's input; what a reader says of the file
// (header, palette, georeferencing, preview); window files; bad arguments and damaged files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_data.h"
#include "tests/support/window_fixtures.h"
#include "vexlor/vexlor.h"

namespace vexlor {
namespace {

using test::sampleAt;
using test::Window;
using test::windowsFor;
using test::writeTiff;

struct ContextDeleter {
  void operator()(vexlor_context* c) const { vexlor_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<vexlor_context, ContextDeleter>;
struct ReaderDeleter {
  void operator()(vexlor_reader* r) const { vexlor_reader_close(r); }
};
using ReaderPtr = std::unique_ptr<vexlor_reader, ReaderDeleter>;

ContextPtr newContext() {
  vexlor_context* c = nullptr;
  EXPECT_EQ(vexlor_context_create(&c), VEXLOR_OK);
  return ContextPtr(c);
}

// A bottom-up BMP: 8-bit grey (with its ramp) or 24-bit.
void writeBmp(const std::string& file, uint32_t width, uint32_t height, uint32_t bits) {
  // Rows are padded to a multiple of 4 bytes, and an 8-bit file carries a 256-entry colour table
  // of 4 bytes an entry. For example, 301 pixels at 24 bits make 903 bytes, padded to a stride of
  // 904, and 523 pixels at 8 bits make a stride of 524.
  const uint32_t stride = (width * bits / 8 + 3) / 4 * 4, palette = bits == 8 ? 1024 : 0;
  // The 54 bytes are the 14-byte file header plus the 40-byte info header. Every byte not set
  // below stays zero, which covers the compression field, the reserved words and the colour
  // counts.
  std::vector<uint8_t> b(54 + palette + size_t{stride} * height, 0);
  // Stores v low byte first, the little-endian order of BMP header fields.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // The fields follow the BMP layout: 2 file size, 10 where the pixel data begins, 14 info header
  // size, 18 width, 22 height, 26 plane count, 28 bits per pixel, 34 pixel data size.
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54 + palette);
  put32(14, 40);
  put32(18, width);
  // A positive height is what marks the rows as stored bottom row first, which readBmpPicture
  // undoes.
  put32(22, height);
  b[26] = 1;
  b[28] = static_cast<uint8_t>(bits);
  put32(34, stride * height);
  // Each of the 256 table entries sets blue, green and red to its index and leaves the fourth byte
  // zero, giving the grey ramp. With no table (24 bits) the loop does not run.
  for (uint32_t i = 0; i < palette / 4; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i);
  // File row y gets sampleAt for its own index, so the first row stored, the picture's bottom row,
  // has y = 0. The padding bytes stay zero.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t i = 0; i < width * bits / 8; ++i) b[54 + palette + size_t{y} * stride + i] = sampleAt(i, y, bits);
  // Because writeBmp returns void, it may use ASSERT, but a failure returns only from writeBmp;
  // the calling test keeps running.
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

// The picture of a decompressed file, top row first, rows packed, in the window's layout:
// TIFF scanlines (24-bit pixels turned to blue, green, red) or BMP rows read from the bottom.
struct Picture {
  // bits counts all samples of a pixel, so 24 for three 8-bit bands. rowBytes rounds up: 2100
  // pixels at 1 bit give (2100 + 7) / 8 = 263 bytes.
  uint32_t width = 0, height = 0, bits = 0;
  // Rows are packed with no padding, top row first, rowBytes() bytes each.
  std::vector<uint8_t> rows;
  size_t rowBytes() const { return (size_t{width} * bits + 7) / 8; }
};

// Reads every scanline with libtiff, so the expected windows come from the file
// vexlor_decompress_file wrote and not from the reader under test.
Picture readTiffPicture(const std::string& file) {
  Picture p;
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  // On an open failure the picture stays 0 x 0, which the callers' width checks report.
  if (!tif) return p;
  uint16_t bits = 0, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  // The defaulted reads fall back to the TIFF defaults of 1 bit and 1 sample when those tags are
  // absent.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  p.bits = uint32_t{bits} * samples;
  p.rows.resize(p.rowBytes() * p.height);
  for (uint32_t y = 0; y < p.height; ++y) {
    uint8_t* row = p.rows.data() + y * p.rowBytes();
    // Reads row y of sample plane 0; TIFFReadScanline returns 1 on success.
    EXPECT_EQ(TIFFReadScanline(tif, row, y, 0), 1);
    // The TIFF stores three-byte pixels red, green, blue. Swapping the first and third byte gives
    // the blue, green, red order that windows use.
    if (p.bits == 24)
      for (uint32_t i = 0; i < p.width; ++i) std::swap(row[3 * i], row[3 * i + 2]);
  }
  TIFFClose(tif);
  return p;
}

// Takes the header fields at the same offsets writeBmp writes them, whether the file came from
// writeBmp or from the library.
Picture readBmpPicture(const std::string& file) {
  const std::vector<uint8_t> b = test::readFile(file);
  Picture p;
  EXPECT_GE(b.size(), 54u);
  if (b.size() < 54) return p;
  // Assembles a little-endian 32-bit word. The first and last bytes are widened explicitly; the
  // middle two go through int promotion.
  auto get32 = [&](size_t at) { return uint32_t{b[at]} | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; };
  p.width = get32(18);
  p.height = get32(22);
  p.bits = b[28];
  // offset is where the pixel data starts, so a colour table between the header and the pixels is
  // skipped. The stride repeats writeBmp's rounding to 4 bytes.
  const size_t offset = get32(10), stride = (p.rowBytes() + 3) / 4 * 4;
  // The file must hold every padded row before any row is copied, so a short file gives an empty
  // picture instead of a read past b.
  EXPECT_GE(b.size(), offset + stride * p.height);
  if (b.size() < offset + stride * p.height) return p;
  for (uint32_t y = 0; y < p.height; ++y) {
    // Picture row y is file row height - 1 - y, so with 270 rows picture row 0 is the last row
    // stored. Only rowBytes of each row are kept, which drops the padding.
    const uint8_t* row = b.data() + offset + (p.height - 1 - y) * stride;
    p.rows.insert(p.rows.end(), row, row + p.rowBytes());
  }
  return p;
}

// The window (x, y, w, h) of a picture, pixel by pixel, first pixel in the high bits.
std::vector<uint8_t> cut(const Picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // Output rows are packed and rounded up to whole bytes. The vector starts zeroed because
  // sub-byte pixels are ORed into it.
  const size_t outRow = (size_t{w} * p.bits + 7) / 8;
  std::vector<uint8_t> out(outRow * h, 0);
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* src = p.rows.data() + (y + r) * p.rowBytes();
    uint8_t* dst = out.data() + r * outRow;
    // Whole-byte pixels start on a byte boundary, so each window row is one contiguous copy from
    // byte x * bits / 8.
    if (p.bits >= 8) {
      std::copy_n(src + size_t{x} * p.bits / 8, outRow, dst);
      continue;
    }
    const uint32_t mask = (1u << p.bits) - 1;
    for (uint32_t i = 0; i < w; ++i) {
      // at and to are bit positions in the source and output rows. Computing them in 64 bits keeps
      // (x + i) * bits from wrapping.
      const uint64_t at = (uint64_t{x} + i) * p.bits, to = uint64_t{i} * p.bits;
      // Pixels fill each byte from the high bits, so a pixel at bit at sits 8 - bits - at % 8
      // above the low end. For bits 2 and x 3, at is 6 and the shift is 0: the lowest two bits of
      // byte 0.
      const uint32_t v = (src[at / 8] >> (8 - p.bits - at % 8)) & mask;
      // That same pixel placed at output bit 0 is shifted left by 6 into the top two bits, so a
      // window that starts mid-byte is realigned with its first pixel in the high bits.
      dst[to / 8] = static_cast<uint8_t>(dst[to / 8] | (v << (8 - p.bits - to % 8)));
    }
  }
  return out;
}

// Decodes a window into rows `pad` bytes longer than needed, checks the padding is left alone
// and returns the packed rows.
std::vector<uint8_t> decodeWindow(vexlor_context* c, vexlor_reader* r, uint32_t bits, const Window& w, size_t pad = 3) {
  // The stride exceeds the packed row by pad bytes. A pad of 0 passes a stride equal to the row,
  // which is how the memory reader is tested.
  const size_t rowBytes = (size_t{w.w} * bits + 7) / 8, stride = rowBytes + pad;
  // 0xCD fills the buffer so that any byte the decoder writes into the padding shows up below. The
  // size passed is exactly the stride times the rows.
  std::vector<uint8_t> out(stride * w.h, 0xCD);
  EXPECT_EQ(vexlor_decode_window(c, r, w.x, w.y, w.w, w.h, out.data(), stride, out.size()), VEXLOR_OK)
      << vexlor_last_error(c);
  std::vector<uint8_t> packed;
  // Copies only each row's pixel bytes, so the result compares with cut's packed rows whatever the
  // stride.
  for (uint32_t y = 0; y < w.h; ++y) {
    const uint8_t* row = out.data() + y * stride;
    packed.insert(packed.end(), row, row + rowBytes);
    EXPECT_TRUE(std::all_of(row + rowBytes, row + stride, [](uint8_t b) { return b == 0xCD; })) << "row " << y;
  }
  return packed;
}

// Like newContext, infoOf and openFile use EXPECT because gtest's ASSERT needs a void function,
// and they print the context's last message on failure. openFile then returns an empty ReaderPtr,
// which callers ASSERT on.
vexlor_reader_info infoOf(vexlor_context* c, const vexlor_reader* r) {
  vexlor_reader_info info{};
  EXPECT_EQ(vexlor_reader_get_info(c, r, &info), VEXLOR_OK) << vexlor_last_error(c);
  return info;
}

ReaderPtr openFile(vexlor_context* c, const std::string& path) {
  vexlor_reader* r = nullptr;
  EXPECT_EQ(vexlor_reader_open_file(c, path.c_str(), &r), VEXLOR_OK) << vexlor_last_error(c);
  return ReaderPtr(r);
}

// Bytes of a file read through the caller's input, counting what was asked for.
struct CountingInput {
  // Holds the whole compressed file; each read is served from it by offset.
  std::vector<uint8_t> bytes;
  // Sums the lengths of successful reads, so a test can compare what a window needed with the file
  // size.
  uint64_t asked = 0;
  // Once this is set, every read fails, so a test can make reads fail after a reader has opened.
  bool fail = false;
  static int read(void* user, uint64_t offset, void* buffer, size_t length) {
    auto* self = static_cast<CountingInput*>(user);
    // A nonzero return reports a failed read, either when fail is set or when the range runs past
    // the end. offset + length is computed in 64 bits.
    if (self->fail || offset + length > self->bytes.size()) return 1;
    std::memcpy(buffer, self->bytes.data() + offset, length);
    self->asked += length;
    return 0;
  }
  // Passes the size, the static read function and this as the user pointer, so the CountingInput
  // has to stay alive and in place while a reader opened on it still reads.
  vexlor_input input() { return vexlor_input{bytes.size(), &CountingInput::read, this}; }
};

// Streams as vexlor_compress writes them: every window equals the same pixels of
// vexlor_decompress, grey and colour, lossless and lossy, over tiles with remainders.
TEST(Window, StreamWindowsEqualTheFullDecode) {
  const ContextPtr c = newContext();
  struct Case {
    uint32_t width, height, bands;
    vexlor_rate_mode mode;
    float value;
  };
  // Quality 10 is the setting the lossless check below treats as lossless; the other values make
  // lossy streams.
  for (const Case k : {Case{600, 530, 1, VEXLOR_BY_QUALITY, 10.0f}, Case{600, 530, 1, VEXLOR_BY_RATIO, 12.0f},
                       Case{520, 300, 3, VEXLOR_BY_QUALITY, 10.0f}, Case{520, 300, 3, VEXLOR_BY_QUALITY, 4.0f},
                       Case{77, 40, 3, VEXLOR_BY_RATIO, 6.0f}}) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + "x" + std::to_string(k.bands) +
                 (k.mode == VEXLOR_BY_QUALITY ? " q" : " r") + std::to_string(k.value));
    std::vector<uint8_t> pixels(size_t{k.width} * k.height * k.bands);
    // Element i sits at byte i % (width * bands) of row i / (width * bands), so the pattern is
    // laid out as a packed, band-interleaved picture.
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = sampleAt(static_cast<uint32_t>(i % (k.width * k.bands)), static_cast<uint32_t>(i / (k.width * k.bands)), 7);
    const vexlor_image image{pixels.data(), pixels.size(), k.width, k.height, k.bands, 0};
    uint8_t* stream = nullptr;
    size_t size = 0;
    ASSERT_EQ(vexlor_compress_alloc(c.get(), &image, k.mode, k.value, &stream, &size), VEXLOR_OK);
    // The stream is a library allocation, so it is released with vexlor_free when the case ends,
    // also when an ASSERT leaves the test.
    const std::unique_ptr<uint8_t, decltype(&vexlor_free)> owned(stream, &vexlor_free);
    // The reference is the full decode, not the input pixels, since lossy cases do not reproduce
    // the input.
    Picture full;
    full.width = k.width;
    full.height = k.height;
    full.bits = 8 * k.bands;
    full.rows.resize(pixels.size());
    // A stride of 0 here decodes into packed rows that fill exactly width * height * bands bytes.
    ASSERT_EQ(vexlor_decompress(c.get(), stream, size, full.rows.data(), 0, full.rows.size()), VEXLOR_OK);

    vexlor_reader* raw = nullptr;
    ASSERT_EQ(vexlor_reader_open_stream(c.get(), stream, size, &raw), VEXLOR_OK) << vexlor_last_error(c.get());
    const ReaderPtr r(raw);
    const vexlor_reader_info info = infoOf(c.get(), r.get());
    EXPECT_EQ(info.container, VEXLOR_CONTAINER_STREAM);
    // A bare stream comes from no source file, so its source format is unknown.
    EXPECT_EQ(info.source_format, VEXLOR_FORMAT_UNKNOWN);
    EXPECT_EQ(info.width, k.width);
    EXPECT_EQ(info.height, k.height);
    EXPECT_EQ(info.bands, k.bands);
    // Lossless is expected only for quality 10 or ratio 1. Of these five cases, that is the two at
    // quality 10.
    EXPECT_EQ(info.lossless, k.value == (k.mode == VEXLOR_BY_QUALITY ? 10.0f : 1.0f) ? 1u : 0u);
    for (const Window& w : windowsFor(k.width, k.height, info.tile_width, info.tile_height)) {
      SCOPED_TRACE(std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) + "," + std::to_string(w.h));
      EXPECT_EQ(decodeWindow(c.get(), r.get(), full.bits, w), cut(full, w.x, w.y, w.w, w.h));
    }
  }
}

// Compressed files of TIFF sources (1 to 24 bits, streamed) and BMP sources (whole-image, kept
// bottom row first): windows in picture coordinates equal the decompressed picture's, from the
// file, from memory and through an input, which reads less than the file for a small window.
TEST(Window, FileWindowsAreWindowsOfTheDecompressedPicture) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  struct Case {
    const char* kind;
    uint32_t width, height, bits;
    vexlor_rate_mode mode;
    float value;
  };
  // The TIFF depths 1, 2, 4, 8 and 24 and the BMP depths 8 and 24 come with widths such as 2100 at
  // 1 bit (263 bytes a row) and 301 at 24 bits (903 bytes, padded to 904 in the BMP). These rows
  // do not end on byte or word bounds.
  for (const Case k : {Case{"tif", 2100, 300, 1, VEXLOR_BY_QUALITY, 10.0f}, Case{"tif", 1030, 270, 2, VEXLOR_BY_RATIO, 3.0f},
                       Case{"tif", 600, 270, 4, VEXLOR_BY_QUALITY, 10.0f}, Case{"tif", 530, 300, 8, VEXLOR_BY_RATIO, 12.0f},
                       Case{"tif", 300, 260, 24, VEXLOR_BY_QUALITY, 4.0f}, Case{"bmp", 523, 290, 8, VEXLOR_BY_QUALITY, 10.0f},
                       Case{"bmp", 301, 270, 24, VEXLOR_BY_QUALITY, 4.0f}}) {
    const std::string name = std::string(k.kind) + std::to_string(k.bits) + "-" + std::to_string(k.value);
    SCOPED_TRACE(name);
    const std::string src = dir.file(name + "." + k.kind), vxl = dir.file(name + ".vxl"),
                      back = dir.file(name + "-back." + k.kind);
    if (std::string(k.kind) == "tif") writeTiff(src, k.width, k.height, k.bits); else writeBmp(src, k.width, k.height, k.bits);
    ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_UNKNOWN, k.mode, k.value), VEXLOR_OK)
        << vexlor_last_error(c.get());
    // Decompressing back to the source format gives the reference picture. It is read into
    // top-row-first order, so BMP windows are also checked in picture coordinates.
    ASSERT_EQ(vexlor_decompress_file(c.get(), vxl.c_str(), back.c_str()), VEXLOR_OK) << vexlor_last_error(c.get());
    const Picture full = std::string(k.kind) == "tif" ? readTiffPicture(back) : readBmpPicture(back);
    // The height is not asserted here; it is checked against the reader's info below.
    ASSERT_EQ(full.width, k.width);
    ASSERT_EQ(full.bits, k.bits);

    const ReaderPtr fromFile = openFile(c.get(), vxl);
    ASSERT_TRUE(fromFile);
    const vexlor_reader_info info = infoOf(c.get(), fromFile.get());
    // TIFF sources are expected to give streamed files and BMP sources whole-image files.
    EXPECT_EQ(info.container, std::string(k.kind) == "tif" ? VEXLOR_CONTAINER_STREAMED : VEXLOR_CONTAINER_WHOLE_IMAGE);
    EXPECT_EQ(info.width, k.width);
    EXPECT_EQ(info.height, k.height);
    EXPECT_EQ(info.bits_per_pixel, k.bits);
    const std::vector<uint8_t> bytes = test::readFile(vxl);
    vexlor_reader* raw = nullptr;
    // The memory reader gets the same bytes as the file, so all three readers must agree on every
    // window.
    ASSERT_EQ(vexlor_reader_open_memory(c.get(), bytes.data(), bytes.size(), &raw), VEXLOR_OK);
    const ReaderPtr fromMemory(raw);
    // counted is declared before fromInput, so that reader is closed first when the case ends.
    // Windows decoded after opening still call into counted, as its asked count shows.
    CountingInput counted{bytes};
    const vexlor_input input = counted.input();
    ASSERT_EQ(vexlor_reader_open_input(c.get(), &input, &raw), VEXLOR_OK);
    const ReaderPtr fromInput(raw);

    for (const Window& w : windowsFor(k.width, k.height, info.tile_width, info.tile_height)) {
      SCOPED_TRACE(std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.w) + "," + std::to_string(w.h));
      const std::vector<uint8_t> expected = cut(full, w.x, w.y, w.w, w.h);
      EXPECT_EQ(decodeWindow(c.get(), fromFile.get(), k.bits, w), expected);
      // Each reader gets its own padding: 3 bytes for the file, none for memory and 1 for the
      // input.
      EXPECT_EQ(decodeWindow(c.get(), fromMemory.get(), k.bits, w, 0), expected);
      // Zeroing asked before each decode measures only what this window reads.
      counted.asked = 0;
      EXPECT_EQ(decodeWindow(c.get(), fromInput.get(), k.bits, w, 1), expected);
      // The check that reads stay under two thirds of the file applies only to a single pixel in a
      // picture at least two tiles wide. Larger windows or narrower pictures may need most of the
      // file.
      if (w.w == 1 && w.h == 1 && info.width >= 2 * info.tile_width) {
        EXPECT_LT(counted.asked, bytes.size() * 2 / 3);
      }
    }
  }
}

// What a reader tells of a palette TIFF, a GeoTIFF compressed at a ratio and a BMP source; the
// georeferencing as values and as a one-pixel TIFF that carries the source's tags.
TEST(Window, ReadersDescribeTheFile) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  // Passing null turns off libtiff's warning messages for the rest of the program.
  TIFFSetWarningHandler(nullptr);

  const std::string pal = dir.file("p4.tif"), palVxl = dir.file("p4.vxl");
  // A 4-bit TIFF with a 16-entry palette, compressed at quality 10. The checks below expect it to
  // be lossless and to have no preview at 40 x 30.
  writeTiff(pal, 40, 30, 4);
  ASSERT_EQ(vexlor_compress_file(c.get(), pal.c_str(), palVxl.c_str(), VEXLOR_FORMAT_TIFF, VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_OK);
  ReaderPtr r = openFile(c.get(), palVxl);
  vexlor_reader_info info = infoOf(c.get(), r.get());
  EXPECT_EQ(info.source_format, VEXLOR_FORMAT_TIFF);
  EXPECT_EQ(info.georeferenced, 0u);
  EXPECT_EQ(info.palette_entries, 16u);
  EXPECT_EQ(info.rate_known, 1u);
  EXPECT_EQ(info.rate_mode, VEXLOR_BY_QUALITY);
  EXPECT_EQ(info.lossless, 1u);
  EXPECT_EQ(info.preview_width, 0u);
  vexlor_palette palette{};
  ASSERT_EQ(vexlor_reader_palette(c.get(), r.get(), &palette), VEXLOR_OK);
  ASSERT_EQ(palette.count, 16u);
  // Each expected entry is the high byte of a 16-bit value. For i = 1: 771 >> 8 = 3, (65535 - 100)
  // >> 8 = 255, and 4111 >> 8 = 16.
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(palette.entries[i][0], (i * 257 * 3) >> 8) << i;
    EXPECT_EQ(palette.entries[i][1], (65535 - i * 100) >> 8) << i;
    EXPECT_EQ(palette.entries[i][2], (i * 4111) >> 8) << i;
  }
  vexlor_georeferencing geo{};
  // A file without georeferencing is refused with UNSUPPORTED rather than given an empty record.
  EXPECT_EQ(vexlor_reader_georeferencing(c.get(), r.get(), &geo), VEXLOR_ERROR_UNSUPPORTED);

  const std::string src = test::dataPath("stripfile/geo_g8_tiepoint.tif"), vxl = dir.file("geo.vxl");
  ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_RATIO, 3.0f),
            VEXLOR_OK);
  // Assigning closes the palette file's reader before the new one is held.
  r = openFile(c.get(), vxl);
  info = infoOf(c.get(), r.get());
  EXPECT_EQ(info.georeferenced, 1u);
  EXPECT_EQ(info.rate_mode, VEXLOR_BY_RATIO);
  // The ratio is compared exactly, so the file has to keep 3.0 unchanged.
  EXPECT_EQ(info.rate_value, 3.0f);
  EXPECT_EQ(info.lossless, 0u);
  ASSERT_EQ(vexlor_reader_georeferencing(c.get(), r.get(), &geo), VEXLOR_OK) << vexlor_last_error(c.get());
  uint8_t* tiff = nullptr;
  size_t tiffSize = 0;
  // The one-pixel TIFF comes back as a library allocation. It is written to disk so libtiff can
  // open it, then freed with vexlor_free.
  ASSERT_EQ(vexlor_reader_georeferencing_tiff(c.get(), r.get(), &tiff, &tiffSize), VEXLOR_OK) << vexlor_last_error(c.get());
  const std::string one = dir.file("one.tif");
  FILE* f = std::fopen(one.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(tiff, 1, tiffSize, f), tiffSize);
  std::fclose(f);
  vexlor_free(tiff);

  // The source's tags, the values the reader gives and the one-pixel TIFF's tags agree.
  TIFF* source = TIFFOpen(src.c_str(), "r");
  TIFF* copy = TIFFOpen(one.c_str(), "r");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(copy, nullptr);
  uint32_t width = 0;
  TIFFGetField(copy, TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_EQ(width, 1u);
  // These lambdas read a counted array tag into a vector, or give an empty vector when the tag is
  // absent, so a missing tag compares unequal to a present one.
  auto doubles = [](TIFF* t, uint32_t tag) {
    uint32_t n = 0;
    double* v = nullptr;
    return TIFFGetField(t, tag, &n, &v) == 1 ? std::vector<double>(v, v + n) : std::vector<double>{};
  };
  auto shorts = [](TIFF* t, uint32_t tag) {
    uint32_t n = 0;
    uint16_t* v = nullptr;
    return TIFFGetField(t, tag, &n, &v) == 1 ? std::vector<uint16_t>(v, v + n) : std::vector<uint16_t>{};
  };
  // The four source tags are compared with the reader's tie points, pixel scale, double parameters
  // and keys. Six tie values make one tie point.
  const std::vector<double> tie = doubles(source, 33922), scale = doubles(source, 33550), params = doubles(source, 34736);
  const std::vector<uint16_t> keys = shorts(source, 34735);
  ASSERT_EQ(tie.size(), 6u);
  EXPECT_EQ(std::vector<double>(geo.tie_points, geo.tie_points + geo.tie_point_count), tie);
  EXPECT_EQ(std::vector<double>(geo.pixel_scale, geo.pixel_scale + geo.pixel_scale_count), scale);
  EXPECT_EQ(std::vector<double>(geo.geo_doubles, geo.geo_doubles + geo.geo_double_count), params);
  EXPECT_EQ(std::vector<uint16_t>(geo.geo_keys, geo.geo_keys + geo.geo_key_count), keys);
  // Only the first six characters are compared, so a terminator or further text in the ASCII
  // parameters does not matter.
  EXPECT_EQ(std::string(geo.geo_ascii, geo.geo_ascii_count).substr(0, 6), "WGS 84");
  EXPECT_EQ(geo.transformation_count, 0u);
  // The one-pixel TIFF is checked for tie points, scale and keys; its double parameters are not
  // compared.
  EXPECT_EQ(doubles(copy, 33922), tie);
  EXPECT_EQ(doubles(copy, 33550), scale);
  EXPECT_EQ(shorts(copy, 34735), keys);
  TIFFClose(source);
  TIFFClose(copy);

  const std::string bmp = dir.file("c.bmp"), bmpVxl = dir.file("c.vxl");
  // A 24-bit BMP compressed at quality 7: three bands, lossy, and for this source no rate is
  // recorded.
  writeBmp(bmp, 20, 10, 24);
  ASSERT_EQ(vexlor_compress_file(c.get(), bmp.c_str(), bmpVxl.c_str(), VEXLOR_FORMAT_BMP, VEXLOR_BY_QUALITY, 7.0f),
            VEXLOR_OK);
  r = openFile(c.get(), bmpVxl);
  info = infoOf(c.get(), r.get());
  EXPECT_EQ(info.container, VEXLOR_CONTAINER_WHOLE_IMAGE);
  EXPECT_EQ(info.source_format, VEXLOR_FORMAT_BMP);
  EXPECT_EQ(info.bands, 3u);
  EXPECT_EQ(info.rate_known, 0u);
  EXPECT_EQ(info.lossless, 0u);
  EXPECT_EQ(info.palette_entries, 0u);
  // Every optional part is refused with UNSUPPORTED for this file, and the georeferencing TIFF
  // pointer stays null on refusal.
  EXPECT_EQ(vexlor_reader_palette(c.get(), r.get(), &palette), VEXLOR_ERROR_UNSUPPORTED);
  EXPECT_EQ(vexlor_reader_georeferencing(c.get(), r.get(), &geo), VEXLOR_ERROR_UNSUPPORTED);
  uint8_t* none = nullptr;
  EXPECT_EQ(vexlor_reader_georeferencing_tiff(c.get(), r.get(), &none, &tiffSize), VEXLOR_ERROR_UNSUPPORTED);
  EXPECT_EQ(none, nullptr);
  vexlor_preview p{};
  EXPECT_EQ(vexlor_reader_preview(c.get(), r.get(), &p), VEXLOR_ERROR_UNSUPPORTED);
}

// The preview through a reader is the one vexlor_read_preview gives.
TEST(Window, ReaderPreviewIsTheStoredPreview) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  const std::string src = dir.file("big.tif"), vxl = dir.file("big.vxl");
  // 1024 x 1024 gives a file with a stored preview, unlike the 300 x 200 file in the bad-argument
  // test, which reports none.
  writeTiff(src, 1024, 1024, 8);
  ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_TIFF, VEXLOR_BY_RATIO, 20.0f), VEXLOR_OK);
  const ReaderPtr r = openFile(c.get(), vxl);
  const vexlor_reader_info info = infoOf(c.get(), r.get());
  vexlor_preview expected{}, got{};
  // vexlor_read_preview works from the path and the reader from its open file; both must give the
  // same size and pixels.
  ASSERT_EQ(vexlor_read_preview(c.get(), vxl.c_str(), &expected), VEXLOR_OK);
  ASSERT_EQ(vexlor_reader_preview(c.get(), r.get(), &got), VEXLOR_OK) << vexlor_last_error(c.get());
  EXPECT_EQ(info.preview_width, expected.width);
  EXPECT_EQ(info.preview_height, expected.height);
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  EXPECT_EQ(got.bands, 1u);
  // One band of 8 bits, so width * height bytes cover the whole preview.
  EXPECT_EQ(0, std::memcmp(got.pixels, expected.pixels, size_t{got.width} * got.height));
  vexlor_free(got.pixels);
  vexlor_free(expected.pixels);
}

// A window written as an image file: the window's pixels, its georeferencing moved with it.
TEST(Window, WindowFilesHoldTheWindowAndItsPlace) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  TIFFSetWarningHandler(nullptr);
  const std::string src = test::dataPath("stripfile/geo_g8_tiepoint.tif"), vxl = dir.file("geo.vxl"),
                    out = dir.file("cut.tif");
  ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_TIFF, VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_OK);
  // The window lies inside the 33 x 300 picture that the refusal message below names: columns 5 to
  // 24 and rows 120 to 219.
  const Window w{5, 120, 20, 100};
  ASSERT_EQ(vexlor_decompress_window_file(c.get(), vxl.c_str(), out.c_str(), w.x, w.y, w.w, w.h), VEXLOR_OK)
      << vexlor_last_error(c.get());
  const ReaderPtr r = openFile(c.get(), vxl);
  const Picture cutOut = readTiffPicture(out);
  EXPECT_EQ(cutOut.width, w.w);
  EXPECT_EQ(cutOut.height, w.h);
  // The file's pixels must equal the reader's window of 8-bit pixels once decodeWindow has
  // stripped its padding.
  EXPECT_EQ(cutOut.rows, decodeWindow(c.get(), r.get(), 8, w));
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t n = 0;
  double* tie = nullptr;
  // The tie point tag must be present with six values: raster I, J, K, then model X, Y, Z, as
  // GeoTIFF lays them out.
  ASSERT_EQ(TIFFGetField(tif, 33922, &n, &tie), 1);
  ASSERT_EQ(n, 6u);
  // The raster point moves by minus the window's corner, 5 and 120, so the same model point stays
  // tied as the picture's origin shifts to the window.
  EXPECT_EQ(tie[0], -5.0);
  EXPECT_EQ(tie[1], -120.0);
  EXPECT_EQ(tie[3], -12.5);
  TIFFClose(tif);

  // A whole-image file of a colour bitmap whose rows are not a multiple of 4 pixels long (its
  // coded rows are cut from the bitmap's rows laid end to end) gives a BMP of the window.
  const std::string bmp = dir.file("c.bmp"), bmpVxl = dir.file("c.vxl"), back = dir.file("back.bmp"),
                    bmpCut = dir.file("cut.bmp");
  // 301 pixels of 3 bytes make 903-byte rows, so rows laid end to end do not start on 4-byte
  // bounds.
  writeBmp(bmp, 301, 270, 24);
  ASSERT_EQ(vexlor_compress_file(c.get(), bmp.c_str(), bmpVxl.c_str(), VEXLOR_FORMAT_BMP, VEXLOR_BY_QUALITY, 5.0f),
            VEXLOR_OK);
  ASSERT_EQ(vexlor_decompress_file(c.get(), bmpVxl.c_str(), back.c_str()), VEXLOR_OK);
  // The window 290,7,11,263 ends exactly at the right edge (290 + 11 = 301) and at the bottom edge
  // (7 + 263 = 270).
  ASSERT_EQ(vexlor_decompress_window_file(c.get(), bmpVxl.c_str(), bmpCut.c_str(), 290, 7, 11, 263), VEXLOR_OK)
      << vexlor_last_error(c.get());
  const Picture bmpWindow = readBmpPicture(bmpCut);
  EXPECT_EQ(bmpWindow.width, 11u);
  // Both BMPs go through readBmpPicture, so they are compared in top-row-first picture
  // coordinates.
  EXPECT_EQ(bmpWindow.rows, cut(readBmpPicture(back), 290, 7, 11, 263));

  // Past the edge: refused with the picture's size, nothing written.
  const std::string refused = dir.file("refused.tif");
  // Column 30 plus a width of 4 reaches 34, past the 33-pixel width.
  EXPECT_EQ(vexlor_decompress_window_file(c.get(), vxl.c_str(), refused.c_str(), 30, 0, 4, 1),
            VEXLOR_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(vexlor_last_error(c.get()), "the window 30,0,4,1 reaches past the edge of the 33 x 300 picture");
  // No file whose name contains "refused" may exist, not even an empty or partial one.
  for (const std::string& name : dir.entries()) EXPECT_EQ(name.find("refused"), std::string::npos) << name;
}

// Each call below has one argument missing or wrong. It must give the listed status, leave a
// message containing the listed text, and leave out null.
TEST(Window, BadArgumentsGiveTheirStatusAndAMessage) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  const std::string src = dir.file("g8.tif"), vxl = dir.file("g8.vxl");
  writeTiff(src, 300, 200, 8);
  ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_TIFF, VEXLOR_BY_QUALITY, 10.0f),
            VEXLOR_OK);
  const ReaderPtr reader = openFile(c.get(), vxl);
  vexlor_reader* r = reader.get();
  // out starts null and is reset before every case, so an open that fails must not write a reader
  // into it.
  vexlor_reader* out = nullptr;
  vexlor_reader_info info{};
  vexlor_palette palette{};
  vexlor_georeferencing geo{};
  vexlor_preview preview{};
  uint8_t* tiff = nullptr;
  // 32 zero bytes are long enough to be examined as a file but carry no valid header; 4 of them
  // are too few for a header at all.
  const uint8_t bytes[32] = {};
  // Room for the whole 300 x 200 picture at 8 bits plus 16 spare bytes.
  std::vector<uint8_t> buf(300 * 200 + 16);
  // Claims 10 bytes but has no read function.
  const vexlor_input noRead{10, nullptr, nullptr};
  struct Case {
    const char* what;
    std::function<vexlor_status()> call;
    vexlor_status expected;
    const char* message;  // a part of it
  };
  // Some cases rest on arithmetic. 4294967295 plus 2 wraps to 1 in 32 bits, yet the window must be
  // refused. With stride 0, a 10 x 2 window of 8-bit pixels needs 20 bytes, so 19 is too small. A
  // stride of SIZE_MAX / 2 over three rows exceeds size_t and must be reported as too small. 299
  // plus 2 is 301, past the 300-pixel width.
  const Case cases[] = {
      {"open file, no path", [&] { return vexlor_reader_open_file(c.get(), nullptr, &out); }, VEXLOR_ERROR_INVALID_ARGUMENT, "path"},
      {"open file, no reader", [&] { return vexlor_reader_open_file(c.get(), vxl.c_str(), nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT, "reader"},
      {"open file, missing", [&] { return vexlor_reader_open_file(c.get(), "/no/such.vxl", &out); }, VEXLOR_ERROR_IO, "'/no/such.vxl': cannot open"},
      {"open file, a TIFF", [&] { return vexlor_reader_open_file(c.get(), src.c_str(), &out); }, VEXLOR_ERROR_CORRUPT, "not a compressed file"},
      {"open memory, no data", [&] { return vexlor_reader_open_memory(c.get(), nullptr, 4, &out); }, VEXLOR_ERROR_INVALID_ARGUMENT, "data"},
      {"open memory, zeros", [&] { return vexlor_reader_open_memory(c.get(), bytes, sizeof bytes, &out); }, VEXLOR_ERROR_CORRUPT, "not a compressed file"},
      {"open memory, short", [&] { return vexlor_reader_open_memory(c.get(), bytes, 4, &out); }, VEXLOR_ERROR_CORRUPT, "truncated"},
      {"open input, no input", [&] { return vexlor_reader_open_input(c.get(), nullptr, &out); }, VEXLOR_ERROR_INVALID_ARGUMENT, "input"},
      {"open input, no read", [&] { return vexlor_reader_open_input(c.get(), &noRead, &out); }, VEXLOR_ERROR_INVALID_ARGUMENT, "read"},
      {"open stream, no stream", [&] { return vexlor_reader_open_stream(c.get(), nullptr, 4, &out); }, VEXLOR_ERROR_INVALID_ARGUMENT, "stream"},
      {"open stream, a file", [&] { return vexlor_reader_open_stream(c.get(), buf.data(), 100, &out); }, VEXLOR_ERROR_CORRUPT, "stream"},
      {"info, no reader", [&] { return vexlor_reader_get_info(c.get(), nullptr, &info); }, VEXLOR_ERROR_INVALID_ARGUMENT, "reader"},
      {"info, no info", [&] { return vexlor_reader_get_info(c.get(), r, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT, "info"},
      {"window, no reader", [&] { return vexlor_decode_window(c.get(), nullptr, 0, 0, 1, 1, buf.data(), 0, buf.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT, "reader"},
      {"window, no buffer", [&] { return vexlor_decode_window(c.get(), r, 0, 0, 1, 1, nullptr, 0, 1); }, VEXLOR_ERROR_INVALID_ARGUMENT, "buffer"},
      {"window, empty", [&] { return vexlor_decode_window(c.get(), r, 0, 0, 0, 1, buf.data(), 0, buf.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT, "the window 0,0,0,1 is empty"},
      {"window, past the right edge", [&] { return vexlor_decode_window(c.get(), r, 299, 0, 2, 1, buf.data(), 0, buf.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT, "the window 299,0,2,1 reaches past the edge of the 300 x 200 picture"},
      {"window, past the bottom", [&] { return vexlor_decode_window(c.get(), r, 0, 150, 1, 51, buf.data(), 0, buf.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT, "past the edge"},
      {"window, sides that wrap", [&] { return vexlor_decode_window(c.get(), r, 4294967295u, 4294967295u, 2, 2, buf.data(), 0, buf.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT, "past the edge"},
      {"window, short stride", [&] { return vexlor_decode_window(c.get(), r, 0, 0, 10, 2, buf.data(), 9, buf.size()); }, VEXLOR_ERROR_INVALID_ARGUMENT, "stride"},
      {"window, small buffer", [&] { return vexlor_decode_window(c.get(), r, 0, 0, 10, 2, buf.data(), 0, 19); }, VEXLOR_ERROR_BUFFER_TOO_SMALL, "smaller than the window"},
      {"window, huge stride", [&] { return vexlor_decode_window(c.get(), r, 0, 0, 10, 3, buf.data(), SIZE_MAX / 2, buf.size()); }, VEXLOR_ERROR_BUFFER_TOO_SMALL, "smaller"},
      {"palette, none given", [&] { return vexlor_reader_palette(c.get(), r, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT, "palette"},
      {"palette, no reader", [&] { return vexlor_reader_palette(c.get(), nullptr, &palette); }, VEXLOR_ERROR_INVALID_ARGUMENT, "reader"},
      {"georeferencing, none given", [&] { return vexlor_reader_georeferencing(c.get(), r, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT, "georeferencing"},
      {"georeferencing, not georeferenced", [&] { return vexlor_reader_georeferencing(c.get(), r, &geo); }, VEXLOR_ERROR_UNSUPPORTED, "not georeferenced"},
      {"georeferencing TIFF, no size", [&] { return vexlor_reader_georeferencing_tiff(c.get(), r, &tiff, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT, "pointer"},
      {"preview, none given", [&] { return vexlor_reader_preview(c.get(), r, nullptr); }, VEXLOR_ERROR_INVALID_ARGUMENT, "preview"},
      {"preview, small image", [&] { return vexlor_reader_preview(c.get(), r, &preview); }, VEXLOR_ERROR_UNSUPPORTED, "no preview"},
      {"window file, no source", [&] { return vexlor_decompress_window_file(c.get(), nullptr, "x", 0, 0, 1, 1); }, VEXLOR_ERROR_INVALID_ARGUMENT, "source"},
      {"window file, missing source", [&] { return vexlor_decompress_window_file(c.get(), "/no/such.vxl", "x", 0, 0, 1, 1); }, VEXLOR_ERROR_IO, "'/no/such.vxl'"},
      {"window file, empty window", [&] { return vexlor_decompress_window_file(c.get(), vxl.c_str(), dir.file("e").c_str(), 0, 0, 1, 0); }, VEXLOR_ERROR_INVALID_ARGUMENT, "is empty"},
      {"window file, unwritable", [&] { return vexlor_decompress_window_file(c.get(), vxl.c_str(), "/no/such/dir/w.tif", 0, 0, 1, 1); }, VEXLOR_ERROR_IO, "into '/no/such/dir/w.tif'"},
  };
  // The cases run in order on one context, so each message checked is the one its own call left.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    out = nullptr;
    EXPECT_EQ(k.call(), k.expected) << vexlor_last_error(c.get());
    EXPECT_NE(std::string(vexlor_last_error(c.get())).find(k.message), std::string::npos) << vexlor_last_error(c.get());
    EXPECT_EQ(out, nullptr);
  }
  // A null context still gives a status, though there is no context to hold a message.
  EXPECT_EQ(vexlor_reader_get_info(nullptr, r, &info), VEXLOR_ERROR_INVALID_ARGUMENT);
  // vexlor_reader_close accepts null; the call only has to return.
  vexlor_reader_close(nullptr);
  // After a refusal the reader still decodes.
  EXPECT_EQ(vexlor_decode_window(c.get(), r, 0, 0, 300, 200, buf.data(), 0, buf.size()), VEXLOR_OK);
  // A successful call leaves the last message empty, so earlier refusals do not linger.
  EXPECT_STREQ(vexlor_last_error(c.get()), "");
}

// Files cut short or with a byte changed anywhere in headers, directory or payloads (every
// form) and inputs that fail: the reader refuses to open or the window fails with a status and
// a message; nothing is read or written outside its buffers (the sanitizer build checks).
TEST(Window, DamagedFilesGiveAStatusNeverACrash) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  std::vector<std::vector<uint8_t>> files;
  for (const char* kind : {"tif", "bmp"}) {
    const std::string src = dir.file(std::string("d.") + kind), vxl = dir.file(std::string(kind) + ".vxl");
    // A 24-bit TIFF gives a streamed file and an 8-bit BMP, colour table included, gives a
    // whole-image file.
    if (std::string(kind) == "tif") writeTiff(src, 520, 260, 24); else writeBmp(src, 520, 260, 8);
    ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), vxl.c_str(), VEXLOR_FORMAT_UNKNOWN, VEXLOR_BY_QUALITY, 6.0f),
              VEXLOR_OK);
    files.push_back(test::readFile(vxl));
  }
  // Room for the largest window tried: the whole 520 x 260 picture at 3 bytes a pixel.
  std::vector<uint8_t> window(520 * 260 * 3);
  // Opens from memory. If that succeeds, it decodes the whole picture and its bottom-right pixel.
  // A refusal must leave the reader null, and any failure must leave a message. A damaged file may
  // still open and decode, since a changed byte does not always make the data invalid.
  auto tryAll = [&](const std::vector<uint8_t>& bytes) {
    vexlor_reader* r = nullptr;
    const vexlor_status opened = vexlor_reader_open_memory(c.get(), bytes.data(), bytes.size(), &r);
    if (opened != VEXLOR_OK) {
      EXPECT_EQ(r, nullptr);
      EXPECT_STRNE(vexlor_last_error(c.get()), "");
      return;
    }
    const ReaderPtr owned(r);
    const vexlor_reader_info info = infoOf(c.get(), r);
    // The width and height come from the opened file, which may itself be damaged; the windows use
    // them as given.
    for (const Window& w : {Window{0, 0, info.width, info.height}, Window{info.width - 1, info.height - 1, 1, 1}}) {
      const vexlor_status s = vexlor_decode_window(c.get(), r, w.x, w.y, w.w, w.h, window.data(), 0, window.size());
      if (s != VEXLOR_OK) {
        EXPECT_STRNE(vexlor_last_error(c.get()), "");
      }
    }
  };
  for (const std::vector<uint8_t>& file : files) {
    // Cuts every 7 bytes over the first 2048, so the start of the file is covered densely, then
    // every 997 bytes. A length of 0 is included.
    for (size_t cut = 0; cut < file.size(); cut += cut < 2048 ? 7 : 997)
      tryAll(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));
    // Each single-byte change goes on a fresh copy, so only one byte differs: every third byte of
    // the first 2048, then every 1231st, XORed with 0x5A.
    for (size_t at = 0; at < file.size(); at += at < 2048 ? 3 : 1231) {
      std::vector<uint8_t> flipped = file;
      flipped[at] ^= 0x5A;
      tryAll(flipped);
    }
  }
  // The TIFF word with another header field set is neither form.
  std::vector<uint8_t> neither = files[0];
  // files[0] is the streamed file made from the TIFF source. Byte 12 is a field that form keeps
  // zero, which the last test also checks.
  neither[12] = 1;
  vexlor_reader* none = nullptr;
  EXPECT_EQ(vexlor_reader_open_memory(c.get(), neither.data(), neither.size(), &none), VEXLOR_ERROR_CORRUPT);
  EXPECT_NE(std::string(vexlor_last_error(c.get())).find("other fields are not zero"), std::string::npos)
      << vexlor_last_error(c.get());

  // An input that fails once the headers are read.
  CountingInput failing{files[0]};
  const vexlor_input input = failing.input();
  vexlor_reader* r = nullptr;
  // The open succeeds while reads still work.
  ASSERT_EQ(vexlor_reader_open_input(c.get(), &input, &r), VEXLOR_OK);
  const ReaderPtr owned(r);
  // From here on every read fails, so the decode must report an I/O error.
  failing.fail = true;
  EXPECT_EQ(vexlor_decode_window(c.get(), r, 0, 0, 10, 10, window.data(), 0, window.size()), VEXLOR_ERROR_IO);
  EXPECT_NE(std::string(vexlor_last_error(c.get())).find("cannot read"), std::string::npos) << vexlor_last_error(c.get());
}

// Compressed files are told by their bytes: both forms, cut to the least that tells, and what
// only looks like one.
TEST(Window, CompressedFilesAreToldByTheirBytes) {
  const ContextPtr c = newContext();
  test::ScratchDir dir;
  const std::string tif = dir.file("s.tif"), bmp = dir.file("s.bmp");
  writeTiff(tif, 40, 30, 8);
  writeBmp(bmp, 40, 30, 24);
  // Each source is compressed beside itself with ".vxl" appended, and its format is guessed.
  for (const std::string& src : {tif, bmp})
    ASSERT_EQ(vexlor_compress_file(c.get(), src.c_str(), (src + ".vxl").c_str(), VEXLOR_FORMAT_UNKNOWN,
                                   VEXLOR_BY_QUALITY, 10.0f),
              VEXLOR_OK);
  const std::vector<uint8_t> streamed = test::readFile(tif + ".vxl"), whole = test::readFile(bmp + ".vxl");
  // Both lambdas take the bytes by value, so each check works on its own copy and leaves streamed
  // and whole intact.
  auto told = [](std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return vexlor_is_compressed_file(bytes.data(), bytes.size());
  };
  auto changed = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return vexlor_is_compressed_file(bytes.data(), bytes.size());
  };
  // The shortest prefix still recognised is 28 bytes for the streamed form and 24 for the
  // whole-image form; one byte fewer is refused.
  EXPECT_EQ(told(streamed, 1024), 1);
  EXPECT_EQ(told(streamed, 28), 1);
  EXPECT_EQ(told(streamed, 27), 0);
  EXPECT_EQ(told(whole, 1024), 1);
  EXPECT_EQ(told(whole, 24), 1);
  EXPECT_EQ(told(whole, 23), 0);
  EXPECT_EQ(changed(streamed, 0, 0xAB), 0);      // the header's marker
  EXPECT_EQ(changed(streamed, 24, 'X'), 0);      // the streamed header's signature
  EXPECT_EQ(changed(streamed, 26, 7), 0);        // its source kind
  EXPECT_EQ(changed(streamed, 12, 1), 0);        // a field the TIFF form keeps zero
  EXPECT_EQ(changed(whole, 2, 0x47), 0);         // a source format word no image has
  EXPECT_EQ(changed(whole, 4, 25), 0);           // the header's own size
  EXPECT_EQ(changed(whole, 24 + 54 + 12, 0), 0);  // the stream's marker after the side data
  // The uncompressed sources themselves are not taken for compressed files.
  EXPECT_EQ(told(test::readFile(tif), 1024), 0);
  EXPECT_EQ(told(test::readFile(bmp), 1024), 0);
  // A null pointer is refused even with a nonzero size.
  EXPECT_EQ(vexlor_is_compressed_file(nullptr, 100), 0);
}

}  // namespace
}  // namespace vexlor
