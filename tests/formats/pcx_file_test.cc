// PCX decoding against Pillow's readings, the encoder's exact bytes, and refused files.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/pcx_file.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

// This returns one index byte per pixel, top row first, with stride padding dropped, in the form
// the .idx fixtures use.
std::vector<uint8_t> topDownIndices(const PackedDib& dib) {
  const size_t w = static_cast<size_t>(dib.width()), h = static_cast<size_t>(dib.height());
  const size_t stride = dibStride(w, 8);
  std::vector<uint8_t> out;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = dibBits(dib).data() + (h - 1 - y) * stride;
    out.insert(out.end(), row, row + w);
  }
  return out;
}

TEST(DecodePcx, MatchesPillow) {
  // pal8_odd is 37 wide with 38 bytes per line: its pad bytes must not shift the next row.
  for (const char* name : {"pal8_even", "pal8_odd", "runs"}) {
    const std::vector<uint8_t> file = test::formatFixture(std::string("pcx/") + name + ".pcx");
    PackedDib dib;
    ASSERT_TRUE(decodePcx(file, dib).ok()) << name;
    EXPECT_EQ(dib.bitCount(), 8);
    EXPECT_EQ(topDownIndices(dib), test::formatFixture(std::string("pcx/") + name + ".idx")) << name;
    // The palette is the file's, as blue, green, red, 0.
    const std::span<const uint8_t> table = dibColorTable(dib);
    // The file ends with 768 palette bytes, one red, green, blue triple per entry. Entry 5 starts
    // at p + 15, with red at p + 15 and blue at p + 17.
    const size_t p = file.size() - 768;
    // Table entry 5 is stored blue first, so its byte 0 must match the file's blue.
    EXPECT_EQ(table[4 * 5], file[p + 15 + 2]);
    EXPECT_EQ(table[4 * 5 + 2], file[p + 15]);
  }
}

// An 8-bit PackedDib of one row per entry of `rows` (top row first) and the given table.
PackedDib dibOfRows(const std::vector<std::vector<uint8_t>>& rows) {
  // The width comes from the first row, so every row must have the same length.
  const uint32_t w = static_cast<uint32_t>(rows[0].size()), h = static_cast<uint32_t>(rows.size());
  PackedDib dib;
  EXPECT_TRUE(makePackedDib(w, h, 8, 256, dibStride(w, 8) * h, dib).ok());
  std::span<uint8_t> table = dibColorTable(dib);
  for (size_t i = 0; i < 256; ++i) {
    // Each channel follows a different rule, so the order in which the encoder writes them can be
    // checked.
    table[4 * i] = static_cast<uint8_t>(i);          // blue
    table[4 * i + 1] = static_cast<uint8_t>(i / 2);  // green
    table[4 * i + 2] = static_cast<uint8_t>(~i);     // red
  }
  for (size_t y = 0; y < h; ++y)
    std::copy(rows[y].begin(), rows[y].end(), dibBits(dib).begin() + static_cast<ptrdiff_t>((h - 1 - y) * dibStride(w, 8)));
  return dib;
}

TEST(EncodePcx, RunsHeaderAndPaletteByteForByte) {
  struct Case {
    const char* what;
    std::vector<uint8_t> row;
    std::vector<uint8_t> code;
  };
  // A run is coded as 0xC0 + count, with counts up to 63 (0xFF), followed by the byte. A lone byte
  // below 0xC0 is written as itself, and a lone byte of 0xC0 or above needs a 0xC1 prefix. 130
  // bytes split into 63 + 63 + 4, which gives FF, FF, C4.
  const Case cases[] = {
      {"63 equal bytes", std::vector<uint8_t>(63, 7), {0xFF, 7}},
      {"64 equal bytes below 0xC0", std::vector<uint8_t>(64, 7), {0xFF, 7, 7}},
      {"64 equal bytes from 0xC0 up", std::vector<uint8_t>(64, 0xC0), {0xFF, 0xC0, 0xC1, 0xC0}},
      {"single bytes", {0xBF, 0xC0, 0x00, 0xFF}, {0xBF, 0xC1, 0xC0, 0x00, 0xC1, 0xFF}},
      {"runs of two", {9, 9, 0xC8, 0xC8, 1}, {0xC2, 9, 0xC2, 0xC8, 1}},
      {"130 bytes", std::vector<uint8_t>(130, 3), {0xFF, 3, 0xFF, 3, 0xC4, 3}},
  };
  for (const Case& c : cases) {
    // Two rows: runs never cross from one row into the next.
    std::vector<uint8_t> out;
    ASSERT_TRUE(encodePcx(dibOfRows({c.row, c.row}), out).ok()) << c.what;
    std::vector<uint8_t> expected = c.code;
    expected.insert(expected.end(), c.code.begin(), c.code.end());
    // The output is a 128-byte header, the coded rows, and a 769-byte block made of the 0x0C
    // marker and 768 palette bytes.
    ASSERT_EQ(out.size(), 128 + expected.size() + 769) << c.what;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 128)) << c.what;
  }

  std::vector<uint8_t> out;
  ASSERT_TRUE(encodePcx(dibOfRows({std::vector<uint8_t>(37, 1), std::vector<uint8_t>(37, 2)}), out).ok());
  // The header holds manufacturer 0x0A, version 5, encoding 1 and 8 bits, then xmin = ymin = 0,
  // xmax 36 = 37 − 1 and ymax 1 = 2 − 1. After those come 37 and 2 again as 16-bit values.
  const uint8_t expectedHeader[] = {0x0A, 5, 1, 8, 0, 0, 0, 0, 36, 0, 1, 0, 37, 0, 2, 0};
  EXPECT_TRUE(std::equal(expectedHeader, expectedHeader + 16, out.begin()));
  for (size_t i = 16; i < 65; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[65], 1);                    // planes
  EXPECT_EQ(loadU16Le(&out[66]), 37);       // bytes per line: the odd width itself
  EXPECT_EQ(loadU16Le(&out[68]), 1);        // palette type
  for (size_t i = 70; i < 128; ++i) EXPECT_EQ(out[i], 0) << i;
  const size_t p = out.size() - 769;
  EXPECT_EQ(out[p], 0x0C);
  for (size_t i = 0; i < 256; ++i) {
    // The table's blue, green, red entries come out red, green, blue: ~i, i / 2, i.
    ASSERT_EQ(out[p + 1 + 3 * i], static_cast<uint8_t>(~i));
    ASSERT_EQ(out[p + 2 + 3 * i], i / 2);
    ASSERT_EQ(out[p + 3 + 3 * i], i);
  }
}

TEST(EncodePcx, RowsMatchPillowsWhereItsLinesAreNotPadded) {
  const std::vector<uint8_t> file = test::formatFixture("pcx/pal8_even.pcx");
  PackedDib dib;
  ASSERT_TRUE(decodePcx(file, dib).ok());
  std::vector<uint8_t> out;
  ASSERT_TRUE(encodePcx(dib, out).ok());
  ASSERT_EQ(out.size(), file.size());
  // Only the 128-byte header may differ. The coded rows and the palette must match Pillow's file
  // byte for byte.
  EXPECT_TRUE(std::equal(file.begin() + 128, file.end(), out.begin() + 128));
  PackedDib again;
  ASSERT_TRUE(decodePcx(out, again).ok());
  // Decoding the encoder's output gives back the identical block.
  EXPECT_EQ(again.block, dib.block);
}

TEST(DecodePcx, RefusesDamagedAndOtherKinds) {
  const std::vector<uint8_t> good = test::formatFixture("pcx/pal8_even.pcx");
  // with returns a copy of the good file with bytes overwritten at the given offset.
  auto with = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<ptrdiff_t>(offset));
    return f;
  };
  // Rows cut short: drop encoded bytes but keep the palette block.
  std::vector<uint8_t> shortRows(good.begin(), good.begin() + 400);
  // Only the first 400 bytes are kept before the palette block is re-appended.
  shortRows.insert(shortRows.end(), good.end() - 769, good.end());
  // A run of 50 at the start of a 40-pixel row.
  std::vector<uint8_t> longRun = with(128, {0xF2, 0x01});
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  // Offset 3 is the bits per pixel, 65 the plane count, 0 the manufacturer and 8 the 16-bit xmax,
  // as the encoder's header test shows.
  const Case cases[] = {
      {"24 bits in three planes, by Pillow", test::formatFixture("pcx/rgb24.pcx")},
      {"1 bit, by Pillow", test::formatFixture("pcx/bits1.pcx")},
      {"4 bits", with(3, {4})},
      {"two planes", with(65, {2})},
      {"wrong manufacturer", with(0, {0x0B})},
      {"no palette marker", with(good.size() - 769, {0x00})},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 128)},
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
      {"rows end early", shortRows},
      {"run past the end of its row", longRun},
      {"width 0", with(8, {0xFF, 0xFF})},
      {"65535 × 65535 from two kilobytes", with(8, {0xFE, 0xFF, 0xFE, 0xFF})},
  };
  for (const Case& c : cases) {
    PackedDib dib;
    EXPECT_FALSE(decodePcx(c.file, dib).ok()) << c.what;
    // A refused file leaves the block empty.
    EXPECT_TRUE(dib.block.empty()) << c.what;
    LoadedImage record;
    EXPECT_FALSE(loadPcxData(c.file, record).ok()) << c.what;
    // The format tag 0x050A is the first two header bytes, 0x0A and 5, read little-endian. It is
    // set even when loading fails.
    EXPECT_EQ(record.fileHeader.sourceFormat, 0x050A) << c.what;
  }
}

TEST(WritePcx, InvertedGreyPaletteAndReportedFailure) {
  LoadedImage record;
  ASSERT_TRUE(loadPcxData(test::formatFixture("pcx/runs.pcx"), record).ok());
  // writePcx is given a file header that matches the loaded record's size.
  record.fileHeader.width = static_cast<uint16_t>(record.width);
  record.fileHeader.height = static_cast<uint16_t>(record.height);
  record.fileHeader.rawSize = static_cast<uint32_t>(record.pixels.size());
  // An identical record is kept for the write that is meant to fail.
  LoadedImage copy = record;
  test::ScratchDir dir;
  CaptureReporter reporter;
  ASSERT_TRUE(writePcx(record, dir.file("out.pcx").c_str(), reporter).ok());
  const std::vector<uint8_t> out = test::readFile(dir.file("out.pcx"));
  const size_t p = out.size() - 769;
  ASSERT_EQ(out[p], 0x0C);
  for (size_t i = 0; i < 256; ++i)
    for (size_t k = 1; k <= 3; ++k) ASSERT_EQ(out[p + 3 * i + k], 255 - i);
  PackedDib dib;
  ASSERT_TRUE(decodePcx(out, dib).ok());
  // The indices still decode to the fixture, so only the palette changed.
  EXPECT_EQ(topDownIndices(dib), test::formatFixture("pcx/runs.idx"));

  EXPECT_FALSE(writePcx(copy, "/no/such/dir/out.pcx", reporter).ok());
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "open error");
}

}  // namespace
}  // namespace vexlor
