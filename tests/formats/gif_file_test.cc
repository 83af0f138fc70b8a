// GIF decoding against Pillow's and giflib's readings of tool-made files, GIF89a encoding read
// back by giflib, and damaged files refused.
#include <gtest/gtest.h>

#include <random>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/gif_file.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

// The record's bottom-up rows of `stride` bytes as top-down rows of `width` bytes.
std::vector<uint8_t> topDown(const std::vector<uint8_t>& pixels, size_t width, size_t height) {
  const size_t stride = pixels.size() / height;
  std::vector<uint8_t> out;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels.data() + (height - 1 - y) * stride;
    out.insert(out.end(), row, row + width);
  }
  return out;
}

TEST(DecodeGif, MatchesPillowAndGiflib) {
  struct Case {
    const char* name;
    uint16_t bitCount;
  };
  // pal2 has a 2-entry table (1 bit), pal16 16 entries (4 bits), frames 64 (6 bits → 8).
  const Case cases[] = {{"pal256", 8}, {"interlaced", 8}, {"pal16", 4}, {"pal2", 1}, {"frames", 8}};
  for (const Case& c : cases) {
    const std::string gif = std::string("gif/") + c.name + ".gif";
    const std::vector<uint8_t> file = test::formatFixture(gif);
    PackedDib dib;
    ASSERT_TRUE(decodeGif(file, dib).ok()) << c.name;
    EXPECT_EQ(dib.bitCount(), c.bitCount) << c.name;

    LoadedImage record;
    ASSERT_TRUE(loadGifData(file, record).ok()) << c.name;
    EXPECT_EQ(record.bitCount, 8);
    EXPECT_EQ(record.bands, 1);
    const std::vector<uint8_t> indices = topDown(record.pixels, record.width, record.height);
    EXPECT_EQ(indices, test::formatFixture(std::string("gif/") + c.name + ".idx")) << c.name;
    const test::GiflibImage oracle = test::giflibRead(test::dataPath("formats/" + gif));
    ASSERT_TRUE(oracle.ok) << c.name;
    EXPECT_EQ(indices, oracle.indices) << c.name;
  }
}

// An 8-bit PackedDib holding `indices` (top-down rows of `width`) and a grey table.
PackedDib greyDib(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height) {
  PackedDib dib;
  EXPECT_TRUE(makePackedDib(width, height, 8, 256, dibStride(width, 8) * height, dib).ok());
  std::span<uint8_t> table = dibColorTable(dib);
  for (size_t i = 0; i < 1024; ++i) table[i] = static_cast<uint8_t>(i / 4);
  const size_t stride = dibStride(width, 8);
  for (size_t y = 0; y < height; ++y)
    std::copy_n(indices.begin() + static_cast<ptrdiff_t>(y * width), width,
                dibBits(dib).begin() + static_cast<ptrdiff_t>((height - 1 - y) * stride));
  return dib;
}

TEST(EncodeGif, GiflibReadsBackEveryIndex) {
  std::mt19937 rng(3);
  struct Case {
    const char* what;
    uint32_t width, height;
    std::vector<uint8_t> indices;
  };
  std::vector<Case> cases;
  cases.push_back({"one pixel", 1, 1, {200}});
  std::vector<uint8_t> distinctPairs(255);
  for (size_t i = 0; i < distinctPairs.size(); ++i) distinctPairs[i] = static_cast<uint8_t>(i);
  cases.push_back({"every step a new string, table ends at 512", 255, 1, distinctPairs});
  std::vector<uint8_t> noise(301 * 203);
  for (auto& v : noise) v = static_cast<uint8_t>(rng());
  cases.push_back({"noise: the table fills and clears many times", 301, 203, noise});
  cases.push_back({"one value: long strings", 500, 400, std::vector<uint8_t>(500 * 400, 0xC3)});
  std::vector<uint8_t> ramp(97 * 61);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>((i % 97) * 2 + i / 97 / 8);
  cases.push_back({"ramps, width 97", 97, 61, ramp});

  test::ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(encodeGif(greyDib(c.indices, c.width, c.height), out).ok()) << c.what;
    // Fixed bytes: signature, screen descriptor with flags 0xF7, the grey table, the image
    // descriptor (not interlaced, no local table), code size 8; terminator and trailer.
    ASSERT_GE(out.size(), 795u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF89a");
    EXPECT_EQ(loadU16Le(&out[6]), c.width);
    EXPECT_EQ(loadU16Le(&out[8]), c.height);
    EXPECT_EQ(out[10], 0xF7);
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[12], 0);
    for (size_t i = 0; i < 768; ++i) ASSERT_EQ(out[13 + i], i / 3);
    const uint8_t descriptor[] = {0x2C, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(descriptor, descriptor + 5, out.begin() + 781));
    EXPECT_EQ(out[790], 0);
    EXPECT_EQ(out[791], 8);
    EXPECT_EQ(out[out.size() - 2], 0x00);
    EXPECT_EQ(out.back(), 0x3B);
    // Sub-blocks of 255 bytes, the last shorter, then the terminator.
    size_t pos = 792;
    std::vector<size_t> lengths;
    while (pos < out.size() && out[pos] != 0) {
      lengths.push_back(out[pos]);
      pos += 1 + out[pos];
    }
    EXPECT_EQ(pos, out.size() - 2) << c.what;
    for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], 255u) << c.what;

    const std::string path = dir.file("out.gif");
    test::writeBytes(path, out);
    const test::GiflibImage back = test::giflibRead(path);
    ASSERT_TRUE(back.ok) << c.what;
    EXPECT_EQ(back.width, static_cast<int>(c.width));
    EXPECT_EQ(back.height, static_cast<int>(c.height));
    EXPECT_FALSE(back.interlaced);
    EXPECT_EQ(back.globalBits, 8);
    EXPECT_TRUE(back.indices == c.indices) << c.what;
    // And our own decoder agrees.
    LoadedImage record;
    ASSERT_TRUE(loadGifData(out, record).ok()) << c.what;
    EXPECT_TRUE(topDown(record.pixels, c.width, c.height) == c.indices) << c.what;
  }
}

// A GIF89a file with a 4-entry global table (minimum code size 2) and the given image data
// bytes (sub-blocks included).
std::vector<uint8_t> tinyGif(uint16_t width, uint16_t height, std::vector<uint8_t> data, uint8_t minCodeSize = 2) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x81, 0, 0};
  for (int i = 0; i < 12; ++i) f.push_back(static_cast<uint8_t>(i * 20));
  const uint8_t descriptor[] = {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0, minCodeSize};
  f.insert(f.end(), descriptor, descriptor + sizeof descriptor);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0x3B);
  return f;
}

TEST(DecodeGif, HandMadeCodesDecodeAsGifLzwSays) {
  // Codes at width 3: clear 4, 1, 1, 6 (= the string "1 1" just entered), end 5:
  // pixels 1 1 1 1. Entering code 7 fills width 3, so the end code is read at width 4. Packed
  // least significant bit first: bytes 0x4C, 0x5C.
  PackedDib dib;
  ASSERT_TRUE(decodeGif(tinyGif(4, 1, {2, 0x4C, 0x5C, 0}), dib).ok());
  const uint8_t* row = dibBits(dib).data();
  EXPECT_EQ(row[0], 0x11);  // 4 bits per pixel: 1, 1
  EXPECT_EQ(row[1], 0x11);
}

TEST(DecodeGif, RefusesDamagedFiles) {
  const std::vector<uint8_t> good = test::formatFixture("gif/pal256.gif");
  std::vector<uint8_t> wrongVersion = good;
  wrongVersion[4] = '8';
  std::vector<uint8_t> shorterImage = good;
  // The image descriptor follows the 13-byte header and the 768-byte table; halve its height.
  ASSERT_EQ(shorterImage[781], 0x2C);
  shorterImage[788] = static_cast<uint8_t>(shorterImage[788] / 2);
  std::vector<uint8_t> zeroWidth = good;
  zeroWidth[786] = zeroWidth[787] = 0;
  std::vector<uint8_t> hugeImage = good;
  hugeImage[786] = hugeImage[787] = hugeImage[788] = hugeImage[789] = 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"not a GIF", test::formatFixture("bmp/rgb24_w4.bmp")},
      {"GIF88a", wrongVersion},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      {"ends before the image", std::vector<uint8_t>(good.begin(), good.begin() + 781)},
      {"ends in the image descriptor", std::vector<uint8_t>(good.begin(), good.begin() + 786)},
      {"ends in the image data", std::vector<uint8_t>(good.begin(), good.begin() + 1200)},
      {"more pixels than the image has", shorterImage},
      {"width 0", zeroWidth},
      {"65535 × 65535 from a kilobyte of data", hugeImage},
      // clear, then code 7 while the next free code is 6.
      {"code beyond the next free one", tinyGif(4, 1, {1, 0x3C, 0})},
      // clear, then the end code straight away: no pixels.
      {"end code before any pixel", tinyGif(4, 1, {1, 0x2C, 0})},
      {"minimum code size 0", tinyGif(4, 1, {1, 0x00, 0}, 0)},
      {"minimum code size 12", tinyGif(4, 1, {1, 0x00, 0}, 12)},
      {"extension running past the end", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 40, 1}},
  };
  for (const Case& c : cases) {
    PackedDib dib;
    EXPECT_FALSE(decodeGif(c.file, dib).ok()) << c.what;
    EXPECT_TRUE(dib.block.empty()) << c.what;
    LoadedImage record;
    EXPECT_FALSE(loadGifData(c.file, record).ok()) << c.what;
  }
}

TEST(WriteGif, UnwritableDestinationIsReported) {
  LoadedImage record;
  ASSERT_TRUE(loadGifData(test::formatFixture("gif/pal16.gif"), record).ok());
  record.fileHeader.width = static_cast<uint16_t>(record.width);
  record.fileHeader.height = static_cast<uint16_t>(record.height);
  record.fileHeader.rawSize = static_cast<uint32_t>(record.pixels.size());
  CaptureReporter reporter;
  EXPECT_FALSE(writeGif(record, "/no/such/dir/out.gif", reporter).ok());
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "open error");
}

}  // namespace
}  // namespace vexlor
