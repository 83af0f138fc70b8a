// TIFF sources through the file methods: the TIFF form of the compressed file (24 header bytes,
// then the streamed file) and back to a TIFF with the same picture, judged by libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "base/bytes.h"
#include "formats/file_methods.h"
#include "tests/formats/image_test_support.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

// The file is read through libtiff as 32-bit pixels oriented top-left. The result is empty if the
// file cannot be opened or read, and the width is still reported.
std::vector<uint32_t> tiffPicture(const std::string& path, uint32_t* width = nullptr) {
  // A null handler silences libtiff's warnings.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return {};
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> rgba(size_t{w} * h);
  // This read converts any depth, compression or byte order into the same pixel form, so two files
  // can be compared by their picture alone.
  if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) rgba.clear();
  TIFFClose(tif);
  if (width) *width = w;
  return rgba;
}

TEST(TiffFileMethods, TiffSourcesMakeTheTiffFormAndComeBackExactly) {
  for (const char* name : {"g8_packbits_16.tif", "rgb_none_16.tif", "bw_ccitt_16.tif", "geo_one_tiepoint.tif"}) {
    SCOPED_TRACE(name);
    test::ScratchDir dir;
    const std::string src = test::dataPath(std::string("stripfile/") + name);
    CaptureReporter reporter;
    ASSERT_TRUE(compressFile(test::fileJob(src.c_str(), dir.file("c.vxl").c_str(), 10.0f), reporter).ok());
    const auto c = test::readFile(dir.file("c.vxl"));
    // The file must hold the 24-byte header plus more than 112 further bytes.
    ASSERT_GT(c.size(), 24u + 112u);
    const std::vector<uint8_t> head(c.begin(), c.begin() + 24);
    // The expected head is AA 00 49 49 followed by 20 zero bytes, the same TIFF header the loader
    // prepares.
    std::vector<uint8_t> expected(24, 0);
    expected[0] = 0xAA;
    expected[2] = expected[3] = 0x49;
    EXPECT_EQ(head, expected);
    EXPECT_EQ(loadU16Le(c.data() + 24), 0x4D43);  // the streamed file follows

    ASSERT_TRUE(decompressFile(test::fileJob(dir.file("c.vxl").c_str(), dir.file("back.bmp").c_str()), reporter).ok());
    // The destination's format follows the source, whatever its name says.
    EXPECT_EQ(tiffPicture(dir.file("back.bmp")), tiffPicture(src));
    EXPECT_TRUE(reporter.boxes.empty());
  }
}

// Writes a TIFF with libtiff: bits 1, 4, 8 (grey) or 24 (RGB), big- or little-endian,
// uncompressed or PackBits, 16 rows per strip.
void writeTiff(const std::string& path, uint32_t width, uint32_t height, int bits, bool bigEndian, bool packBits) {
  // "wb" and "wl" choose big-endian or little-endian byte order.
  TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr);
  const int spp = bits == 24 ? 3 : 1;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits == 24 ? 8 : bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, packBits ? COMPRESSION_PACKBITS : COMPRESSION_NONE);
  // The scanline size follows the bits and the width. For example, a 1-bit row 3 wide takes 1
  // byte, and a 24-bit row 257 wide takes 771 bytes.
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (uint32_t y = 0; y < height; ++y) {
    // Each byte depends on both its position and the row, so a shifted row or a row-order slip
    // changes the picture.
    for (tmsize_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 13 + (i * y) % 5) & 0xFF);
    // TIFFWriteScanline returns 1 on success.
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

TEST(TiffFileMethods, NarrowAndWideTiffsOfEveryDepthRoundTripExactly) {
  test::ScratchDir dir;
  for (int bits : {1, 4, 8, 24}) {
    for (uint32_t width : {1u, 3u, 255u, 256u, 257u, 511u, 1001u}) {
      // Odd widths are big-endian and widths above 300 use PackBits. For example, 257 is
      // big-endian and uncompressed, 256 is little-endian and uncompressed, and 511 is big-endian
      // with PackBits.
      const bool bigEndian = width % 2 == 1, packBits = width > 300;
      SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(width) + " wide" +
                   (bigEndian ? ", big-endian" : "") + (packBits ? ", PackBits" : ""));
      const std::string src = dir.file("src.tif"), c = dir.file("c.vxl"), back = dir.file("back.tif");
      // 37 rows make two full 16-row strips and a last strip of 5.
      writeTiff(src, width, 37, bits, bigEndian, packBits);
      CaptureReporter reporter;
      ASSERT_TRUE(compressFile(test::fileJob(src.c_str(), c.c_str(), 10.0f), reporter).ok())
          << (reporter.prints.empty() ? "" : reporter.prints.back());
      ASSERT_TRUE(decompressFile(test::fileJob(c.c_str(), back.c_str()), reporter).ok());
      const auto a = tiffPicture(src), b = tiffPicture(back);
      ASSERT_FALSE(a.empty());
      // The decompressed TIFF must match the source pixel for pixel.
      EXPECT_TRUE(a == b);
    }
  }
}

TEST(TiffFileMethods, RatioRequestsAreStreamedAndLossy) {
  test::ScratchDir dir;
  const std::string src = test::dataPath("stripfile/g8_none_530.tif");
  CaptureReporter reporter;
  ASSERT_TRUE(compressFile(test::fileJob(src.c_str(), dir.file("c.vxl").c_str(), 8.0f, false), reporter).ok());
  ASSERT_TRUE(decompressFile(test::fileJob(dir.file("c.vxl").c_str(), dir.file("back.tif").c_str()), reporter).ok());
  uint32_t w = 0;
  const auto a = tiffPicture(src, &w), b = tiffPicture(dir.file("back.tif"));
  ASSERT_EQ(a.size(), b.size());
  // The sizes agree but the pixels differ, so this request was lossy.
  EXPECT_NE(a, b);
}

TEST(TiffFileMethods, RefusedTiffSourcesSayWhyAndWriteNothing) {
  test::ScratchDir dir;
  CaptureReporter reporter;
  const std::string src = test::dataPath("stripfile/refused_float.tif");
  EXPECT_FALSE(compressFile(test::fileJob(src.c_str(), dir.file("c.vxl").c_str(), 10.0f), reporter).ok());
  // A refused source produces one printed reason and exactly one box.
  ASSERT_FALSE(reporter.prints.empty());  // the strip reader's own reason
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "error of read file header");
  // The refusal leaves the scratch directory empty.
  EXPECT_TRUE(dir.entries().empty());

  CaptureReporter r2;
  const std::string tif = test::dataPath("stripfile/g8_none_16.tif");
  // A destination whose directory does not exist raises a single "open error" box.
  EXPECT_FALSE(compressFile(test::fileJob(tif.c_str(), "/no/such/dir/c.vxl", 10.0f), r2).ok());
  ASSERT_EQ(r2.boxes.size(), 1u);
  EXPECT_EQ(r2.boxes[0].text, "open error");
}

}  // namespace
}  // namespace vexlor
