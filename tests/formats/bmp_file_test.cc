// BMP loading (what is kept, what is refused) and writing (54 + grey table + rawSize).
#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/bmp_file.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
  storeU32Le(bytes.data() + offset, value);
  return bytes;
}

TEST(LoadBmp, RefusesWhatItCannotRepresent) {
  const std::vector<uint8_t> w4 = test::formatFixture("bmp/rgb24_w4.bmp");
  const std::vector<uint8_t> pal = test::formatFixture("bmp/pal8_256.bmp");
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"top-down (negative height)", patched(w4, 22, static_cast<uint32_t>(-5))},
      {"run-length 8-bit, by ImageMagick", test::formatFixture("bmp/rle8.bmp")},
      {"4-bit, by ImageMagick", test::formatFixture("bmp/bits4.bmp")},
      {"1-bit, by Pillow", test::formatFixture("bmp/bits1.bmp")},
      {"16-bit bit fields, by ImageMagick", test::formatFixture("bmp/bits16.bmp")},
      {"32-bit, by Pillow", test::formatFixture("bmp/bits32.bmp")},
      {"width 0", patched(w4, 18, 0)},
      {"height 0", patched(w4, 22, 0)},
      {"huge width", patched(w4, 18, 0x7FFFFFFF)},
      {"huge height", patched(pal, 22, 0x7FFFFFFF)},
      {"pixel data past the end", patched(pal, 10, 0xFFFFFFF0)},
      {"truncated pixel rows", std::vector<uint8_t>(pal.begin(), pal.end() - 40)},
      {"truncated header", std::vector<uint8_t>(w4.begin(), w4.begin() + 40)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    LoadedImage record;
    EXPECT_FALSE(loadBmpData(c.file, record).ok()) << c.what;
    EXPECT_EQ(record.fileHeader.sourceFormat, 0x4D42) << c.what;
    EXPECT_TRUE(record.pixels.empty()) << c.what;
  }
}

TEST(LoadBmp, TakesTheHeaderFieldsAsTheFileGivesThem) {
  // Neither the signature nor the colour table is looked at; a missing pad of the last row is
  // forgiven and reads as zero.
  std::vector<uint8_t> file = test::formatFixture("bmp/rgb24_w5.bmp");
  file[0] = 'X';
  file[1] = 'Y';
  file.pop_back();
  LoadedImage record;
  ASSERT_TRUE(loadBmpData(file, record).ok());
  EXPECT_EQ(record.width, 5);
  EXPECT_EQ(record.sideData[0], 'X');
  EXPECT_EQ(record.pixels[file.size() - 54], 0);
}

TEST(LoadBmp, MissingFileShowsOpenError) {
  CaptureReporter reporter;
  LoadedImage record;
  EXPECT_EQ(loadBmp(record, "/no/such/dir/x.bmp", reporter), 0);
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "Open error");
}

TEST(WriteBmp, EightBitGetsTheGreyTableAfterTheKeptHeader) {
  // A 16-entry palette (pixel data at 118) comes back as 54 + 1024 + rawSize with the header
  // still saying 118.
  const std::vector<uint8_t> source = test::formatFixture("bmp/pal8_16.bmp");
  LoadedImage record;
  ASSERT_TRUE(loadBmpData(source, record).ok());
  const uint32_t rawSize = static_cast<uint32_t>(record.pixels.size());
  record.fileHeader.rawSize = rawSize;
  const std::vector<uint8_t> pixels = record.pixels;
  test::ScratchDir dir;
  CaptureReporter reporter;
  ASSERT_EQ(writeBmp(record, dir.file("out.bmp").c_str(), reporter), 1);
  EXPECT_TRUE(record.pixels.empty() && record.sideData.empty());
  const std::vector<uint8_t> out = test::readFile(dir.file("out.bmp"));
  ASSERT_EQ(out.size(), 54u + 1024 + rawSize);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 54, source.begin()));
  EXPECT_EQ(loadU32Le(out.data() + 10), 118u);
  for (size_t i = 0; i < 256; ++i)
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(out[54 + 4 * i + k], i) << i;
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.begin() + 54 + 1024));
}

TEST(WriteBmp, UnwritableDestinationIsReported) {
  LoadedImage record;
  ASSERT_TRUE(loadBmpData(test::formatFixture("bmp/rgb24_w4.bmp"), record).ok());
  record.fileHeader.rawSize = static_cast<uint32_t>(record.pixels.size());
  CaptureReporter reporter;
  EXPECT_EQ(writeBmp(record, "/no/such/dir/out.bmp", reporter), 0);
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "open error");
  EXPECT_TRUE(record.pixels.empty());
}

}  // namespace
}  // namespace vexlor
