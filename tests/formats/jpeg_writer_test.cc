// The JPEG writer: row order and channel order, libjpeg reading back what we wrote, and a fatal
// library error that abandons the file under "JPEG Error".
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/jpeg_writer.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

// A 24-bit PackedDib without a colour table whose pixel (x, y) (y from the top) is
// blue = 6x + y, green = 100 + y, red = 200 - x.
PackedDib gradientDib(uint32_t width, uint32_t height) {
  const size_t stride = (3 * size_t{width} + 3) / 4 * 4;
  PackedDib dib;
  dib.block.assign(40 + stride * height, 0);
  storeU32Le(&dib.block[0], 40);
  storeU32Le(&dib.block[4], width);
  storeU32Le(&dib.block[8], height);
  storeU16Le(&dib.block[12], 1);
  storeU16Le(&dib.block[14], 24);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &dib.block[40 + (height - 1 - y) * stride + 3 * x];
      px[0] = static_cast<uint8_t>(6 * x + y);
      px[1] = static_cast<uint8_t>(100 + y);
      px[2] = static_cast<uint8_t>(200 - x);
    }
  return dib;
}

// The bitmap stride pads each row to a multiple of 4 bytes, while the output rows below are packed
// at exactly 3 × width bytes.
TEST(DibToRgbRows, TopRowFirstRedFirstAtTheBitmapStride) {
  const uint32_t w = 5, h = 3;  // stride 16, not 15
  const PackedDib dib = gradientDib(w, h);
  // The fill value 0xEE makes any output byte the conversion skips stand out in the checks.
  std::vector<uint8_t> samples(3 * w * h, 0xEE);
  std::vector<uint8_t*> rows;
  for (uint32_t r = 0; r < h; ++r) rows.push_back(samples.data() + 3 * w * r);
  ASSERT_TRUE(dibToRgbRows(dib, 3 * w, rows.data()));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = rows[y] + 3 * x;
      // Output row y is the top picture row y, even though the bitmap stores it at row height − 1
      // − y. Each pixel is written red, green, blue, the reverse of the bitmap's blue, green, red.
      EXPECT_EQ(s[0], 200 - x);
      EXPECT_EQ(s[1], 100 + y);
      EXPECT_EQ(s[2], 6 * x + y);
    }
  // A row length other than 3 × width is refused, here 18 against 15.
  EXPECT_FALSE(dibToRgbRows(dib, 3 * w + 3, rows.data()));  // row length disagrees with the width
  PackedDib cut = dib;
  // Removing one byte leaves the last bitmap row short, so the block no longer holds every row and
  // the conversion fails.
  cut.block.resize(cut.block.size() - 1);
  EXPECT_FALSE(dibToRgbRows(cut, 3 * w, rows.data()));
}

TEST(JpegFileWriter, LibjpegReadsBackABaselineFile) {
  test::ScratchDir dir;
  CaptureReporter reporter;
  const uint32_t w = 37, h = 19;
  const PackedDib dib = gradientDib(w, h);
  // A successful write at quality 100 must raise no message box.
  ASSERT_TRUE(JpegFileWriter().writeFromDib(dib, 100, dir.file("out.jpg").c_str(), reporter));
  EXPECT_TRUE(reporter.boxes.empty());
  const std::vector<uint8_t> file = test::readFile(dir.file("out.jpg"));
  ASSERT_GT(file.size(), 4u);
  // Every JPEG file starts with the start-of-image marker FF D8.
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  bool baseline = false;
  // The scan looks for the FF C0 frame marker, which only baseline JPEG frames use.
  for (size_t i = 0; i + 1 < file.size(); ++i) baseline |= file[i] == 0xFF && file[i + 1] == 0xC0;
  EXPECT_TRUE(baseline);
  const test::LibjpegImage back = test::libjpegRead(file);
  ASSERT_TRUE(back.ok);
  ASSERT_EQ(back.width, w);
  ASSERT_EQ(back.height, h);
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = &back.rgb[3 * (size_t{y} * w + x)];
      // The value kept is the largest absolute channel error over every pixel, checked against the
      // expected gradient.
      worst = std::max({worst, std::abs(s[0] - int(200 - x)), std::abs(s[1] - int(100 + y)),
                        std::abs(s[2] - int(6 * x + y))});
    }
  EXPECT_LE(worst, 12);  // quality 100 with 4:2:0 chroma
}

TEST(JpegFileWriter, FatalLibraryErrorAbandonsTheFile) {
  // libjpeg refuses sides above 65500 and an empty image when compression starts.
  test::ScratchDir dir;
  const std::string path = dir.file("keep.jpg");
  // The directory starts with this three-byte file, so the checks after the loop show that both
  // failed writes leave its bytes alone and create no other file.
  test::writeBytes(path, {1, 2, 3});
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{65510, 1}, {4, 0}}) {
    // Each case gets a fresh reporter, so the size check counts only the boxes that case raised.
    CaptureReporter reporter;
    EXPECT_FALSE(JpegFileWriter().writeFromDib(gradientDib(w, h), 100, path.c_str(), reporter)) << w << "x" << h;
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].caption, "JPEG Error");
    // The box text is the library's own message, so the test only requires that it is not empty.
    EXPECT_FALSE(reporter.boxes[0].text.empty());
  }
  EXPECT_EQ(test::readFile(path), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.jpg"});
}

TEST(JpegFileWriter, RefusesBadArgumentsAndUncreatableFiles) {
  CaptureReporter reporter;
  const PackedDib dib = gradientDib(4, 4);
  // Qualities 101 and −1, an empty path and a bitmap with an empty block are all refused without
  // raising a box.
  EXPECT_FALSE(JpegFileWriter().writeFromDib(dib, 101, "/tmp/x.jpg", reporter));
  EXPECT_FALSE(JpegFileWriter().writeFromDib(dib, -1, "/tmp/x.jpg", reporter));
  EXPECT_FALSE(JpegFileWriter().writeFromDib(dib, 90, "", reporter));
  EXPECT_FALSE(JpegFileWriter().writeFromDib(PackedDib{}, 90, "/tmp/x.jpg", reporter));
  EXPECT_TRUE(reporter.boxes.empty());
  // Only a file that cannot be created is reported, with exactly one "open error" box.
  EXPECT_FALSE(JpegFileWriter().writeFromDib(dib, 90, "/no/such/dir/x.jpg", reporter));
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "open error");
}

}  // namespace
}  // namespace vexlor
