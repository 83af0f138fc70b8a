// Format detection from the name's last three characters, loader dispatch, and the TIFF header.
#include <gtest/gtest.h>

#include <cstring>

#include "base/report.h"
#include "formats/gif_file.h"
#include "formats/loaded_image.h"
#include "formats/pcx_file.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

TEST(SourceFormatFromName, LooksAtTheLastThreeCharactersOnly) {
  // kNone is an empty optional, which means no format was recognised.
  constexpr std::optional<SourceFormat> kNone, kBmp = SourceFormat::Bmp, kGif = SourceFormat::Gif,
                                               kJpeg = SourceFormat::Jpeg, kPcx = SourceFormat::Pcx,
                                               kTiff = SourceFormat::Tiff;
  struct Case {
    const char* path;
    std::optional<SourceFormat> format;
  };
  // The cases show how names are matched. The last three bytes must be all lower case or all upper
  // case, so "Bmp" and "gIF" fail. No dot is needed, so "bmp" and "xbmp" match. "jpeg" and "tiff"
  // end in "peg" and "iff" and fail. A trailing space fails. Directory names are ignored, and
  // multibyte characters before the last three bytes do not matter.
  const Case cases[] = {
      {"photo.bmp", kBmp}, {"PHOTO.BMP", kBmp}, {"photo.Bmp", kNone}, {"bmp", kBmp},       {"xbmp", kBmp},
      {"mp", kNone},       {"", kNone},         {"a.gif", kGif},      {"a.GIF", kGif},     {"a.jpg", kJpeg},
      {"a.JPG", kJpeg},    {"a.jpeg", kNone},   {"a.pcx", kPcx},      {"a.PCX", kPcx},     {"a.tif", kTiff},
      {"a.TIF", kTiff},    {"a.tiff", kNone},   {"a.png", kNone},     {"a.bmp ", kNone},   {"/dir.bmp/x.gif", kGif},
      {"图片.bmp", kBmp},  {"a.b图", kNone},    {"图bmp", kBmp},      {"a.gIF", kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(sourceFormatFromName(c.path), c.format) << c.path;
  // A null path yields no format rather than failing.
  EXPECT_EQ(sourceFormatFromName(nullptr), kNone);
}

TEST(LoadSource, TheNameChoosesTheLoaderNotTheContents) {
  test::ScratchDir dir;
  const std::string named = dir.file("really-a-bitmap.gif");
  test::writeBytes(named, test::formatFixture("bmp/rgb24_w4.bmp"));
  CaptureReporter reporter;
  LoadedImage record;
  // The name alone chooses the GIF loader, which fails on bitmap bytes. The record still says GIF
  // and holds no pixels.
  EXPECT_FALSE(loadSource(record, named.c_str(), *sourceFormatFromName(named.c_str()), reporter).ok());
  EXPECT_EQ(record.fileHeader.sourceFormat, static_cast<uint16_t>(SourceFormat::Gif));
  EXPECT_TRUE(record.pixels.empty());
}

TEST(LoadSource, BitmapFillsTheRecord) {
  // 24 bits, 5 × 5: rows of 16 bytes in the file, 8 × 3 = 24 in the record; the rest zero.
  CaptureReporter reporter;
  LoadedImage record;
  const std::vector<uint8_t> file = test::formatFixture("bmp/rgb24_w5.bmp");
  ASSERT_TRUE(loadSource(record, test::dataPath("formats/bmp/rgb24_w5.bmp").c_str(), SourceFormat::Bmp, reporter).ok());
  // The source format holds the bitmap's two signature bytes "BM" read little-endian.
  EXPECT_EQ(record.fileHeader.sourceFormat, 0x4D42);
  EXPECT_EQ(record.width, 5);
  EXPECT_EQ(record.height, 5);
  EXPECT_EQ(record.bitCount, 24);
  EXPECT_EQ(record.bands, 3);
  ASSERT_EQ(record.pixels.size(), 8u * 3 * 5);
  // The file's 80 row bytes after its 54-byte header are copied to the front of the record
  // unchanged. The remaining 120 − 80 = 40 bytes must be zero.
  EXPECT_TRUE(std::equal(file.begin() + 54, file.end(), record.pixels.begin()));
  for (size_t i = file.size() - 54; i < record.pixels.size(); ++i) EXPECT_EQ(record.pixels[i], 0) << i;
  EXPECT_EQ(record.sideDataSize, 54u);
  // The side data is the file's first 54 bytes, which are its two headers.
  EXPECT_TRUE(std::equal(record.sideData.begin(), record.sideData.end(), file.begin()));
}

TEST(LoadSource, TiffPreparesTheHeaderAndLoadsNothing) {
  CaptureReporter reporter;
  LoadedImage record;
  // Both the pixels and the sizes are pre-set. The TIFF path must leave the pixels untouched and
  // clear fileSize and rawSize, because the expected header is zero after its first four bytes.
  record.pixels.assign(4, 1);
  record.fileHeader.fileSize = 99;
  record.fileHeader.rawSize = 98;
  EXPECT_TRUE(loadSource(record, "/no/such/file.tif", SourceFormat::Tiff, reporter).ok());
  EXPECT_EQ(record.pixels, std::vector<uint8_t>(4, 1));
  uint8_t bytes[24];
  record.fileHeader.write(bytes);
  const uint8_t expected[24] = {0xAA, 0x00, 0x49, 0x49};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(PackedDib, HeaderColourTableAndRows) {
  PackedDib dib;
  // With a colour count of 0, a 4-bit bitmap gets 2^4 = 16 entries of 4 bytes each, so the table
  // is 64 bytes. A 5-pixel row takes 20 bits, which is 3 bytes and pads to a stride of 4, so 3
  // rows need 12 bytes.
  ASSERT_TRUE(makePackedDib(5, 3, 4, 0, 3 * 4, dib).ok());
  EXPECT_EQ(dib.width(), 5);
  EXPECT_EQ(dib.height(), 3);
  EXPECT_EQ(dib.bitCount(), 4);
  EXPECT_EQ(dibColorCount(dib), 16u);
  EXPECT_EQ(dibColorTable(dib).size(), 64u);
  EXPECT_EQ(dibBits(dib).data(), dib.block.data() + 40 + 64);
  EXPECT_EQ(dibBits(dib).size(), 12u);
  // 451 × 3 = 1353 bytes, rounded up to the next multiple of 4, gives 1356.
  EXPECT_EQ(dibStride(451, 24), 1356u);
  EXPECT_FALSE(makePackedDib(5, 3, 8, 256, 5 * 3, dib).ok());  // rows of 8 bytes do not fit 15
  // A width of zero is refused.
  EXPECT_FALSE(makePackedDib(0, 3, 8, 256, 64, dib).ok());
}

// The GIF and PCX writers refuse, each in its own words, the bitmaps their 8-bit indexed
// files with 16-bit sizes cannot hold, and bitmaps whose block lacks rows.
TEST(IndexedWriters, RefuseWhatTheirFilesCannotHold) {
  // dibOf builds a bitmap with exactly enough row bytes, then drops cutBytes from the end of the
  // block, which shortens the last row.
  const auto dibOf = [](uint32_t width, uint32_t height, uint16_t bits, size_t cutBytes = 0) {
    PackedDib dib;
    EXPECT_TRUE(makePackedDib(width, height, bits, 0, dibStride(width, bits) * height, dib).ok());
    dib.block.erase(dib.block.end() - static_cast<ptrdiff_t>(cutBytes), dib.block.end());
    return dib;
  };
  const struct {
    const char* what;
    PackedDib dib;
    const char* gif;
    const char* pcx;
  } cases[] = {
      {"4-bit", dibOf(8, 2, 4), "only 8-bit bitmaps are written as GIF", "only 8-bit bitmaps are written as PCX"},
      {"65536 wide", dibOf(65536, 1, 8), "bitmap size does not fit a GIF", "bitmap size does not fit a PCX"},
      {"last row cut", dibOf(8, 3, 8, 1), "bitmap rows are missing", "bitmap rows are missing"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> out{1, 2, 3};
    Status s = encodeGif(k.dib, out);
    EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
    EXPECT_STREQ(s.message(), k.gif);
    // The GIF encoder empties the pre-filled output when it refuses, so no partial file is left.
    EXPECT_TRUE(out.empty());
    s = encodePcx(k.dib, out);
    EXPECT_EQ(s.code(), StatusCode::kInvalidArgument);
    EXPECT_STREQ(s.message(), k.pcx);
  }
  // The largest size both keep.
  std::vector<uint8_t> out;
  // 65535 is the widest size that still fits the 16-bit size fields.
  EXPECT_TRUE(encodeGif(dibOf(65535, 1, 8), out).ok());
  EXPECT_TRUE(encodePcx(dibOf(65535, 1, 8), out).ok());
}

}  // namespace
}  // namespace vexlor
