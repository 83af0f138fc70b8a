// Windows of compressed files against full decodes: every form, depth and mode, windows on
// tile edges, single pixels, the whole image, windows past the edge, and damaged files.
#include "codec/window_decoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <random>

#include "base/bytes.h"
#include "codec/codec_engine.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"
#include "codec/window_file.h"
#include "stripfile/geotiff_record.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/support/window_fixtures.h"

namespace vexlor {
namespace {

namespace fs = std::filesystem;
using test::sampleAt;
using test::Window;
using test::windowsFor;
using test::writeTiff;

class WindowDecoderTest : public test::TempDirTest {
 protected:
  CaptureReporter reporter_;
};

// A whole-image compressed file (header, 54 bytes of side data, stream) of rows of
// rowLength × (bits / 8) bytes; the full decode of its stream goes to *decoded.
std::vector<uint8_t> makeWholeImageFile(uint32_t rowLength, uint32_t height, uint32_t bits, float value,
                                        bool byQuality, std::vector<uint8_t>* decoded) {
  const uint32_t bands = bits / 8;
  std::vector<uint8_t> pixels(size_t{rowLength} * bands * height);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = sampleAt(static_cast<uint32_t>(i % (rowLength * bands)), static_cast<uint32_t>(i / (rowLength * bands)), bits);
  std::vector<uint8_t> stream(2 * pixels.size() + 65536);
  size_t size = 0;
  EXPECT_TRUE(compressImage(pixels, height, rowLength, bits, bands, stream, &size, value, byQuality).ok());
  stream.resize(size);
  decoded->assign(pixels.size(), 0);
  EXPECT_TRUE(decompressStream(stream, *decoded).ok());

  constexpr uint32_t kSide = 54;
  std::vector<uint8_t> file(CompressedFileHeader::kSize + kSide);
  CompressedFileHeader h;
  h.sourceFormat = 0x4D42;
  h.sideDataSize = kSide;
  h.fileSize = static_cast<uint32_t>(file.size() + size);
  h.rawSize = static_cast<uint32_t>(pixels.size());
  h.width = static_cast<uint16_t>(rowLength - 1);  // the source was one pixel narrower
  h.height = static_cast<uint16_t>(height);
  h.write(file.data());
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// The rows of a streamed file's full decode, in the decoder's row layout: the decompressed
// TIFF's scanlines, 24-bit pixels turned back to blue, green, red, each row padded to `stride`.
std::vector<uint8_t> fullDecodeOfTiff(const std::string& file, uint32_t bits, uint32_t stride) {
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (!tif) return {};
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint8_t> rows(size_t{stride} * height);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows.data() + size_t{y} * stride;
    EXPECT_EQ(TIFFReadScanline(tif, row, y, 0), 1);
    if (bits == 24)
      for (uint32_t i = 0; i < width; ++i) std::swap(row[3 * i], row[3 * i + 2]);
  }
  TIFFClose(tif);
  return rows;
}

// The window (x, y, w, h) of a full decode, pixel by pixel, in the decoder's row layout.
std::vector<uint8_t> cut(const std::vector<uint8_t>& full, uint32_t fullRowBytes, uint32_t bits, uint32_t x,
                         uint32_t y, uint32_t w, uint32_t h) {
  const size_t outRow = (size_t{w} * bits + 7) / 8;
  std::vector<uint8_t> out(outRow * h, 0);
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* src = full.data() + size_t{y + r} * fullRowBytes;
    uint8_t* dst = out.data() + r * outRow;
    if (bits >= 8) {
      std::copy_n(src + size_t{x} * bits / 8, outRow, dst);
      continue;
    }
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < w; ++i) {
      const uint64_t at = (uint64_t{x} + i) * bits;
      const uint32_t v = (src[at / 8] >> (8 - bits - at % 8)) & mask;
      const uint64_t to = uint64_t{i} * bits;
      dst[to / 8] = static_cast<uint8_t>(dst[to / 8] | (v << (8 - bits - to % 8)));
    }
  }
  return out;
}

void expectWindowsMatch(WindowDecoder& d, const std::vector<uint8_t>& full) {
  const CompressedImageInfo& info = d.info();
  for (const Window& win : windowsFor(info.width, info.height, info.tileWidth, info.tileHeight)) {
    SCOPED_TRACE(testing::Message() << "window " << win.x << "," << win.y << " " << win.w << "x" << win.h);
    std::vector<uint8_t> got(d.windowRowBytes(win.w) * win.h, 0xEE);
    ASSERT_TRUE(d.decode(win.x, win.y, win.w, win.h, got).ok());
    EXPECT_TRUE(got == cut(full, info.rowBytes, info.bitsPerPixel, win.x, win.y, win.w, win.h));
  }
}

struct Mode {
  float value;
  bool byQuality;
};
constexpr Mode kModes[] = {{10.0f, true}, {4.0f, true}, {12.0f, false}};

TEST_F(WindowDecoderTest, WholeImageFileWindowsEqualTheFullDecode) {
  struct Case {
    uint32_t rowLength, height, bits;
  };
  // Several tiles with wide last ones; a single tile of any length; grey and colour.
  for (const Case c : {Case{812, 600, 8}, Case{600, 530, 24}, Case{1000, 200, 8}, Case{256, 300, 24}}) {
    for (const Mode m : kModes) {
      SCOPED_TRACE(testing::Message() << c.rowLength << "x" << c.height << "x" << c.bits << " value " << m.value
                                      << (m.byQuality ? " quality" : " ratio"));
      std::vector<uint8_t> full;
      test::writeFile(path("c"), makeWholeImageFile(c.rowLength, c.height, c.bits, m.value, m.byQuality, &full));
      WindowDecoder d;
      ASSERT_TRUE(d.open(path("c")).ok());
      EXPECT_EQ(d.info().form, CompressedForm::kWholeImage);
      EXPECT_EQ(d.info().width, c.rowLength);
      EXPECT_EQ(d.info().sourceWidth, c.rowLength - 1);
      EXPECT_EQ(d.info().lossy, m.value != 10.0f);
      EXPECT_TRUE(d.info().bottomUp);
      EXPECT_EQ(d.headerBlock().size(), 54u);
      expectWindowsMatch(d, full);
    }
  }
}

TEST_F(WindowDecoderTest, StreamedFileWindowsEqualTheFullDecode) {
  struct Case {
    uint32_t width, height, bits;
  };
  // Palette sources of 1, 4 and 8 bits (their tiles run over the row's bytes) and RGB; sizes
  // with remainders in both directions and a one-tile-row image.
  for (const Case c : {Case{2100, 520, 1}, Case{1100, 300, 4}, Case{700, 600, 8}, Case{530, 515, 24},
                       Case{301, 77, 8}}) {
    for (const Mode m : kModes) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits << " value " << m.value
                                      << (m.byQuality ? " quality" : " ratio"));
      writeTiff(path("s.tif"), c.width, c.height, c.bits);
      // The TIFF form: the 24-byte header in front of the streamed file.
      std::array<uint8_t, CompressedFileHeader::kSize> prefix{};
      CompressedFileHeader fh;
      fh.sourceFormat = 0x4949;
      fh.headerSize = 0;
      fh.write(prefix.data());
      ASSERT_TRUE(compressFileStreamed(path("s.tif"), path("c"), m.value, m.byQuality, kKindTiff, reporter_, nullptr, prefix).ok());
      ASSERT_TRUE(decompressFileStreamed(path("c"), CompressedFileHeader::kSize, path("back.tif"), reporter_).ok());

      WindowDecoder d;
      ASSERT_TRUE(d.open(path("c")).ok());
      const CompressedImageInfo& info = d.info();
      EXPECT_EQ(info.form, CompressedForm::kStreamed);
      EXPECT_EQ(info.sourceKind, 42);
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.height, c.height);
      EXPECT_EQ(info.bitsPerPixel, c.bits);
      EXPECT_FALSE(info.bottomUp);
      EXPECT_EQ(info.rateValue, m.value);
      // The header block carries the source's palette after the 54 bitmap header bytes.
      if (c.bits != 24) {
        ASSERT_GE(d.headerBlock().size(), 54u + 4 * (1u << c.bits));
        EXPECT_EQ(d.headerBlock()[54 + 4 * 1 + 2], 3);  // red of entry 1: 3 × 257 × 1 / 256
      }
      expectWindowsMatch(d, fullDecodeOfTiff(path("back.tif"), c.bits, info.rowBytes));
      // Windows that start inside a byte of a sub-byte row.
      if (c.bits < 8) {
        std::vector<uint8_t> got(d.windowRowBytes(37) * 3);
        ASSERT_TRUE(d.decode(5, 255, 37, 3, got).ok());
        EXPECT_TRUE(got == cut(fullDecodeOfTiff(path("back.tif"), c.bits, info.rowBytes), info.rowBytes, c.bits, 5,
                               255, 37, 3));
      }
    }
  }
}

TEST_F(WindowDecoderTest, StreamedBmpSourceKeepsItsBottomUpRowsAndAPreview) {
  // 1100 × 1000 × 1 byte is large enough for a preview.
  const auto bmp = test::makeBmp(1100, 1000, 8, [](uint32_t x, uint32_t y) { return sampleAt(x, y, 8); });
  test::writeFile(path("s.bmp"), bmp);
  ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), 10.0f, true, kKindBmp, reporter_).ok());
  WindowDecoder d;
  ASSERT_TRUE(d.open(path("c")).ok());  // a streamed file without the 24-byte header
  EXPECT_EQ(d.info().sourceKind, 19778);
  EXPECT_TRUE(d.info().bottomUp);
  EXPECT_FALSE(d.info().lossy);
  // Lossless: the rows are the BMP's own rows after its header and palette.
  const std::vector<uint8_t> full(bmp.begin() + 54 + 1024, bmp.end());
  expectWindowsMatch(d, full);

  StreamedPreview preview, whole;
  ASSERT_TRUE(d.readPreview(&preview).ok());
  ASSERT_TRUE(readStreamedPreview(test::readFile(path("c")), &whole).ok());
  EXPECT_EQ(preview.width, 1100u / 32 + 1);
  EXPECT_EQ(preview.height, whole.height);
  EXPECT_TRUE(preview.pixels == whole.pixels);
}

TEST_F(WindowDecoderTest, WindowsOutsideTheImageAreRefused) {
  std::vector<uint8_t> full;
  test::writeFile(path("c"), makeWholeImageFile(600, 300, 8, 10.0f, true, &full));
  WindowDecoder d;
  ASSERT_TRUE(d.open(path("c")).ok());
  std::vector<uint8_t> out(600 * 300);
  for (const Window w : {Window{599, 0, 2, 1}, Window{0, 299, 1, 2}, Window{600, 0, 1, 1},
                         Window{0xFFFFFFFFu, 0, 2, 1}, Window{0, 0xFFFFFFFFu, 1, 2}}) {
    // The same rule in decoded rows and in the picture.
    for (const Status& s : {d.decode(w.x, w.y, w.w, w.h, out), d.decodePicture(w.x, w.y, w.w, w.h, out)}) {
      EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
      EXPECT_STREQ(s.message(), "the window reaches past the edge of the image");
    }
  }
  EXPECT_STREQ(d.decode(0, 0, 0, 1, out).message(), "the window is empty");
  EXPECT_STREQ(d.decodePicture(0, 0, 1, 0, out).message(), "the window is empty");
  EXPECT_EQ(d.decode(0, 0, 600, 300, std::span(out).first(600 * 300 - 1)).code(), StatusCode::kTooSmall);
  EXPECT_EQ(d.decode(0, 0, 600, 2, out, 599).code(), StatusCode::kInvalidArgument);
}

TEST_F(WindowDecoderTest, DamagedFilesFailWithoutLeavingTheirBuffers) {
  std::vector<uint8_t> full;
  const auto good = makeWholeImageFile(812, 600, 8, 10.0f, true, &full);
  WindowDecoder d;
  // Cut anywhere before the last record: the lengths no longer fit the file.
  for (size_t keep : {size_t{1}, size_t{23}, size_t{100}, good.size() - 1}) {
    test::writeFile(path("c"), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(keep)));
    EXPECT_FALSE(d.open(path("c")).ok()) << keep;
  }
  EXPECT_EQ(d.open(path("missing")).code(), StatusCode::kIo);

  // The record of the second tile loses its marker: windows over it fail, others still decode.
  auto bad = good;
  const size_t stream = CompressedFileHeader::kSize + 54;
  const size_t second = stream + StreamHeader::kSize + 6 * TileDirEntry::kSize + 2 +
                        loadU32Le(good.data() + stream + StreamHeader::kSize + 48);
  ASSERT_EQ(bad[second], 0x55);
  bad[second] = 0;
  test::writeFile(path("c"), bad);
  ASSERT_TRUE(d.open(path("c")).ok());
  std::vector<uint8_t> out(812 * 600);
  EXPECT_EQ(d.decode(256, 0, 10, 10, out).code(), StatusCode::kCorrupt);
  ASSERT_TRUE(d.decode(0, 0, 256, 256, out).ok());
  EXPECT_TRUE(std::vector<uint8_t>(out.begin(), out.begin() + 256 * 256) == cut(full, 812, 8, 0, 0, 256, 256));

  // A streamed directory whose tile sizes break the tiling is refused as a full decode refuses it.
  writeTiff(path("s.tif"), 700, 600, 8);
  ASSERT_TRUE(compressFileStreamed(path("s.tif"), path("c"), 10.0f, true, kKindTiff, reporter_).ok());
  auto streamed = test::readFile(path("c"));
  storeU32Le(streamed.data() + kStreamedHeaderSize + 16, 999);
  test::writeFile(path("c"), streamed);
  EXPECT_EQ(d.open(path("c")).code(), StatusCode::kCorrupt);
  EXPECT_EQ(d.decode(0, 0, 1, 1, out).code(), StatusCode::kInvalidArgument);
}

TEST_F(WindowDecoderTest, AWindowsHeaderBlockKeepsItsPixelsOnTheGround) {
  // An 8-bit source of 100 × 80 whose record has both a tie point and a transformation.
  std::vector<uint8_t> block(54 + 1024 + GeoTiffRecord::kSize);
  storeU32Le(block.data() + 10, 54 + 1024);
  storeU32Le(block.data() + 18, 100);
  storeU32Le(block.data() + 22, 80);
  storeU16Le(block.data() + 28, 8);
  GeoTiffRecord geo;
  geo.tiepointCount = 6;
  geo.tiepoint = {2, 3, 0, 1000.5, 2000.25, 0};
  geo.transformationCount = 16;
  geo.transformation = {0.5, 0.25, 0, 300, -0.125, -0.5, 0, 700, 0, 0, 0, 0, 0, 0, 0, 1};
  geo.store(std::span(block).subspan(54 + 1024).first<GeoTiffRecord::kSize>());
  CompressedImageInfo info;
  info.form = CompressedForm::kStreamed;
  info.sourceKind = 129;
  info.width = info.sourceWidth = 100;
  info.height = 80;
  info.bitsPerPixel = 8;

  ImageHeaderBlock out;
  ASSERT_TRUE(windowHeaderBlock(info, block, PictureWindow{10, 20, 30, 40}, &out).ok());
  EXPECT_EQ(loadU32Le(out.bytes.data() + 18), 30u);
  EXPECT_EQ(loadU32Le(out.bytes.data() + 22), 40u);
  EXPECT_EQ(loadU32Le(out.bytes.data() + 34), 32u * 40);
  GeoTiffRecord moved;
  ASSERT_TRUE(moved.load(std::span(out.bytes).subspan(54 + 1024).first<GeoTiffRecord::kSize>()));
  // Raster point (2, 3) of the source is (−8, −17) of the window; the ground point stays.
  EXPECT_EQ(moved.tiepoint, (std::array<double, 6>{-8, -17, 0, 1000.5, 2000.25, 0}));
  // The window's pixel (0, 0) is the source's (10, 20).
  EXPECT_EQ(moved.transformation[3], 300 + 0.5 * 10 + 0.25 * 20);
  EXPECT_EQ(moved.transformation[7], 700 - 0.125 * 10 - 0.5 * 20);
  EXPECT_EQ(moved.transformation[0], 0.5);

  EXPECT_EQ(windowHeaderBlock(info, block, PictureWindow{90, 0, 11, 1}, &out).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(windowHeaderBlock(info, std::span(block).first(54 + 1024), PictureWindow{0, 0, 1, 1}, &out).code(),
            StatusCode::kCorrupt);
}

// Windows over many tiles decoded on several threads: the bytes of one thread, whatever the
// count, for colour and for sub-byte rows gathered from inside a byte; a damaged tile in the
// middle fails the window on every count.
TEST_F(WindowDecoderTest, ThreadedWindowsGiveTheBytesOfOneThread) {
  struct Case {
    uint32_t width, height, bits;
  };
  for (const Case c : {Case{1100, 600, 24}, Case{2100, 520, 4}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    writeTiff(path("s.tif"), c.width, c.height, c.bits);
    ASSERT_TRUE(compressFileStreamed(path("s.tif"), path("c"), 6.0f, true, kKindTiff, reporter_).ok());
    WindowDecoder d;
    ASSERT_TRUE(d.open(path("c")).ok());
    const CompressedImageInfo& info = d.info();
    std::vector<Window> windows = windowsFor(info.width, info.height, info.tileWidth, info.tileHeight);
    windows.push_back({5, 3, info.width - 9, info.height - 4});
    for (const Window& w : windows) {
      SCOPED_TRACE(testing::Message() << "window " << w.x << "," << w.y << " " << w.w << "x" << w.h);
      std::vector<uint8_t> one(d.windowRowBytes(w.w) * w.h);
      d.setThreads(1);
      ASSERT_TRUE(d.decode(w.x, w.y, w.w, w.h, one).ok());
      for (const unsigned threads : {2u, 3u, 8u}) {
        d.setThreads(threads);
        std::vector<uint8_t> many(one.size(), 0xEE);
        ASSERT_TRUE(d.decode(w.x, w.y, w.w, w.h, many).ok());
        EXPECT_TRUE(many == one) << threads << " threads";
      }
    }
  }

  std::vector<uint8_t> full;
  auto bad = makeWholeImageFile(812, 600, 8, 10.0f, true, &full);
  const size_t stream = CompressedFileHeader::kSize + 54;
  const size_t second = stream + StreamHeader::kSize + 6 * TileDirEntry::kSize + 2 +
                        loadU32Le(bad.data() + stream + StreamHeader::kSize + 48);
  bad[second + 40] ^= 0xFF;
  bad[second] = 0;
  test::writeFile(path("c"), bad);
  WindowDecoder d;
  ASSERT_TRUE(d.open(path("c")).ok());
  std::vector<uint8_t> out(812 * 600);
  for (const unsigned threads : {1u, 2u, 8u}) {
    d.setThreads(threads);
    EXPECT_EQ(d.decode(0, 0, 812, 600, out).code(), StatusCode::kCorrupt) << threads;
  }
}

}  // namespace
}  // namespace vexlor
