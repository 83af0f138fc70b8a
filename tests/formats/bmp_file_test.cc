// BMP loading (the kinds tools write, what is refused and why, the header kept) and writing
// (a valid file from the kept header, the grey table, the rows).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/bmp_file.h"
#include "formats/file_methods.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

// The vector is taken by value, so every case patches its own copy of the fixture; offsets follow
// the BMP header layout, e.g. 18 width, 22 height, 30 compression.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
  storeU32Le(bytes.data() + offset, value);
  return bytes;
}
// The 16-bit form, for fields such as the bit count at offset 28.
std::vector<uint8_t> patched16(std::vector<uint8_t> bytes, size_t offset, uint16_t value) {
  storeU16Le(bytes.data() + offset, value);
  return bytes;
}

// A 40-byte-header BMP of 4 × 2 pixels at `bits` with the given compression and pixel data
// right after `between` (masks or a colour table).
std::vector<uint8_t> handBuilt(uint16_t bits, uint32_t compression, const std::vector<uint8_t>& between,
                               const std::vector<uint8_t>& data, int32_t height = 2) {
  // 54 bytes are the 14-byte file header plus the 40-byte information header.
  std::vector<uint8_t> f(54 + between.size() + data.size());
  ByteWriter w(f);
  w.u8('B');
  w.u8('M');
  w.u32le(static_cast<uint32_t>(54 + between.size() + data.size()));
  w.u32le(0);
  // Pixel data offset: masks or table sit between the headers and the rows, so data begins at 54 +
  // between.size().
  w.u32le(static_cast<uint32_t>(54 + between.size()));
  w.u32le(40);
  w.u32le(4);
  w.u32le(static_cast<uint32_t>(height));
  w.u16le(1);
  w.u16le(bits);
  w.u32le(compression);
  // Image size, both resolutions, colours used and colours important (five 32-bit fields) all
  // zero.
  w.zeros(20);
  w.bytes(between);
  w.bytes(data);
  return f;
}

// Each value becomes four little-endian bytes, so 0xF800 lays out as 00 F8 00 00.
std::vector<uint8_t> masks(std::initializer_list<uint32_t> m) {
  std::vector<uint8_t> out;
  for (uint32_t v : m)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

TEST(LoadBmp, RefusesDamagedAndUnknownFilesWithTheReason) {
  const std::vector<uint8_t> w4 = test::formatFixture("bmp/rgb24_w4.bmp");
  const std::vector<uint8_t> pal = test::formatFixture("bmp/pal8_256.bmp");
  const std::vector<uint8_t> rle = test::formatFixture("bmp/rle8.bmp");
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* reason;
  };
  // Each case changes one field, or builds a file by hand, to reach exactly one refusal; large
  // widths and heights must end in "pixel data ends early" rather than in a size computed past the
  // file's end.
  const Case cases[] = {
      {"width 0", patched(w4, 18, 0), "bitmap has no pixels"},
      {"height 0", patched(w4, 22, 0), "bitmap has no pixels"},
      {"negative width", patched(w4, 18, static_cast<uint32_t>(-4)), "bitmap has no pixels"},
      {"huge width", patched(w4, 18, 0x7FFFFFFF), "bitmap pixel data ends early"},
      {"huge height", patched(pal, 22, 0x7FFFFFFF), "bitmap pixel data ends early"},
      {"huge top-down height", patched(pal, 22, 0x80000000), "bitmap pixel data ends early"},
      {"pixel data past the end", patched(pal, 10, 0xFFFFFFF0), "bitmap pixel data ends early"},
      {"truncated pixel rows", std::vector<uint8_t>(pal.begin(), pal.end() - 40), "bitmap pixel data ends early"},
      {"truncated header", std::vector<uint8_t>(w4.begin(), w4.begin() + 40), "BMP header is truncated"},
      {"empty", {}, "BMP header is truncated"},
      {"header size 0", patched(w4, 14, 0), "BMP information header size is not one any writer uses"},
      {"header size 80", patched(w4, 14, 80), "BMP information header size is not one any writer uses"},
      {"header size past the end", patched(w4, 14, 124), "BMP header is truncated"},
      {"2 bits per pixel", patched16(w4, 28, 2), "BMP bit count is not 1, 4, 8, 16, 24 or 32"},
      {"colour table larger than 8 bits allow", patched(pal, 46, 257),
       "BMP colour table is larger than its bit count allows"},
      {"colour table larger than 1 bit allows",
       patched(handBuilt(1, 0, std::vector<uint8_t>(12, 0), std::vector<uint8_t>(8)), 46, 3),
       "BMP colour table is larger than its bit count allows"},
      {"run-length coding on 24 bits", patched(w4, 30, 1), "BMP run-length coding does not fit its bit count"},
      {"embedded PNG", patched(w4, 30, 5), "BMP files holding JPEG or PNG data are not supported"},
      {"unknown compression", patched(w4, 30, 9), "BMP compression is not one this loader knows"},
      {"OS/2 Huffman coding", patched(patched16(patched(w4, 14, 64), 28, 1), 30, 3),
       "Huffman-coded OS/2 bitmaps are not supported"},
      {"top-down run-length data", patched(rle, 22, static_cast<uint32_t>(-12)),
       "run-length coded bitmaps cannot be top-down"},
      {"bit fields on 8 bits", patched(pal, 30, 3), "BMP bit fields with a bit count below 16"},
      {"zero colour mask", handBuilt(16, 3, masks({0xF800, 0, 0x1F}), std::vector<uint8_t>(16)),
       "BMP colour masks are invalid"},
      {"colour mask with a gap", handBuilt(16, 3, masks({0xF000 | 0x0400, 0x3E0, 0x1F}), std::vector<uint8_t>(16)),
       "BMP colour masks are invalid"},
      {"overlapping colour masks", handBuilt(32, 3, masks({0xFF0000, 0xFFFF, 0xFF}), std::vector<uint8_t>(32)),
       "BMP colour masks are invalid"},
      {"colour mask wider than the pixel", handBuilt(16, 3, masks({0x1F0000, 0x3E0, 0x1F}), std::vector<uint8_t>(16)),
       "BMP colour masks are invalid"},
      {"masks past the end", handBuilt(16, 3, {}, {}), "BMP header is truncated"},
      {"delta past the image", handBuilt(8, 1, {}, {0, 2, 1, 2, 0, 1}), "BMP run-length data moves past the image"},
      {"delta past a row", handBuilt(8, 1, {}, {0, 2, 5, 0, 0, 1}), "BMP run-length data moves past the image"},
      {"run-length data that stops in the first row", handBuilt(8, 1, {}, {4, 1}), "BMP run-length data ends early"},
      {"literal run cut short", handBuilt(8, 1, {}, {0, 4, 1, 2}), "BMP run-length data ends early"},
      {"no run-length data", handBuilt(8, 1, {}, {}), "BMP run-length data ends early"},
  };
  // Every refusal must give its exact message, still record the BMP source format, and leave
  // neither pixels nor side data behind.
  for (const Case& c : cases) {
    LoadedImage record;
    const Status s = loadBmpData(c.file, record);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_STREQ(s.message(), c.reason) << c.what;
    // 0x4D42 is the bytes 'B', 'M' read as a little-endian 16-bit value.
    EXPECT_EQ(record.fileHeader.sourceFormat, 0x4D42) << c.what;
    EXPECT_TRUE(record.pixels.empty() && record.sideData.empty()) << c.what;
  }
}

TEST(LoadBmp, ReadsRunLengthCodesAsWritten) {
  // 4 × 3 at 8 bits: a run, a literal run (padded), end of line; a delta move over two pixels
  // and one row, a run past the row's end (the rest dropped); the end code. Passed-over pixels
  // are index 0.
  const std::vector<uint8_t> data = {1, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 5, 9, 0, 1};
  LoadedImage record;
  // Compression 1 is 8-bit run-length; height 3 makes four-pixel rows in the file's bottom-up
  // order.
  ASSERT_TRUE(loadBmpData(handBuilt(8, 1, {}, data, 3), record).ok());
  const std::vector<uint8_t> want = {7, 1, 2, 3, 0, 0, 0, 0, 0, 0, 9, 9};
  EXPECT_EQ(record.pixels, want);
  // The same in 4 bits: runs alternate the two nibbles of their byte; a literal run past the
  // row's end.
  const std::vector<uint8_t> data4 = {3, 0x5A, 1, 0xF0, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1};
  // Compression 2 is 4-bit run-length, with a 16-entry table of 64 bytes; for example 3, 0x5A
  // expands to 5, 10, 5.
  ASSERT_TRUE(loadBmpData(handBuilt(4, 2, std::vector<uint8_t>(64, 0), data4, 2), record).ok());
  EXPECT_EQ(record.pixels, (std::vector<uint8_t>{5, 10, 5, 15, 1, 2, 3, 4}));
  // Four-bit indices are expanded to one byte per pixel, so the record reports 8 bits.
  EXPECT_EQ(record.bitCount, 8);
}

TEST(LoadBmp, ColourMasksAreWidenedAndAlphaThatIsNotOpaqueIsSaid) {
  // 16 bits 5-6-5, 32 bits with a 10-bit field, and an alpha mask: floor(v × 255 / max).
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> firstPixel;  // blue, green, red
    bool warns;
  };
  // Worked numbers: red floor(16 × 255 / 31) = 131, green floor(33 × 255 / 63) = 133, blue 31
  // gives 255.
  const uint32_t p565 = (16u << 11) | (33u << 5) | 31u;  // red 16/31, green 33/63, blue 31/31
  // Red 1023 gives 255, green floor(512 × 255 / 1023) = 127, and blue floor(1 × 255 / 1023) = 0.
  const uint32_t p32 = (1023u << 20) | (512u << 10) | 1u;
  std::vector<uint8_t> px16 = {static_cast<uint8_t>(p565), static_cast<uint8_t>(p565 >> 8)};
  px16.resize(16, 0);
  // masks() is reused to lay out four 32-bit pixels; the top two bits set give each an opaque
  // value under the 0xC0000000 alpha mask.
  std::vector<uint8_t> px32 = masks({p32 | 0xC0000000u, 0xC0000000u, 0xC0000000u, 0xC0000000u});
  // The second row is filled with 0xFF, so it is opaque as well.
  px32.resize(32, 0xFF);
  std::vector<uint8_t> translucent = px32;
  // The last pixel's top byte becomes 0x7F, so its two alpha bits read 01 and that pixel is not
  // opaque.
  translucent[31] = 0x7F;
  const Case cases[] = {
      {"5-6-5", handBuilt(16, 3, masks({0xF800, 0x07E0, 0x001F}), px16), {255, 133, 131}, false},
      {"10-10-10 with opaque alpha", handBuilt(32, 6, masks({0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}), px32),
       {0, 127, 255}, false},
      {"10-10-10 with a translucent pixel",
       handBuilt(32, 6, masks({0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}), translucent), {0, 127, 255}, true},
      {"translucent bytes of a 32-bit file without masks", handBuilt(32, 0, {}, translucent), {0x01, 0x00, 0xF8},
       false},
  };
  for (const Case& c : cases) {
    LoadedImage record;
    CaptureReporter reporter;
    ASSERT_TRUE(loadBmpData(c.file, record, kDefaultLimits, &reporter).ok()) << c.what;
    // Masked and 32-bit sources all come back as 24-bit pixels.
    EXPECT_EQ(record.bitCount, 24) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(record.pixels.begin(), record.pixels.begin() + 3), c.firstPixel) << c.what;
    // Only the masked file with a translucent pixel warns; without masks the fourth byte is
    // ignored, and the first pixel's bytes 01 00 F8 are taken as they are.
    EXPECT_EQ(reporter.boxes.size(), c.warns ? 1u : 0u) << c.what;
    if (c.warns) {
      EXPECT_EQ(reporter.boxes[0].text, "the bitmap's alpha channel is not fully opaque and is not kept");
    }
  }
}

TEST(LoadBmp, EveryHeaderKindOfOnePictureLoadsTheSameRows) {
  // One 13 × 9 crop written with each header kind, a gap or a table before the rows, or the rows
  // top-down: all load as the 40-byte file does. The short OS/2 2.x header (16 bytes) is read
  // by neither Pillow nor ImageMagick, so it is checked here only.
  LoadedImage want;
  // The 40-byte-header file is the reference every variant must match row for row.
  ASSERT_TRUE(loadBmpData(test::formatFixture("bmp/variants/im-bmp3-rgb24.bmp"), want).ok());
  for (const char* name : {"im-v5-rgb24.bmp", "im-bmp2-rgb24.bmp", "hand-v4-rgb24.bmp", "hand-v3-rgb24.bmp",
                           "hand-v2-rgb24.bmp", "hand-os2v2-rgb24.bmp", "hand-os2v2-short-rgb24.bmp",
                           "hand-rgb24-gap.bmp", "hand-rgb24-palette.bmp", "hand-topdown-rgb24.bmp"}) {
    LoadedImage record;
    const Status s = loadBmpData(test::formatFixture(std::string("bmp/variants/") + name), record);
    ASSERT_TRUE(s.ok()) << name << ": " << s.message();
    EXPECT_EQ(record.width, 13) << name;
    EXPECT_EQ(record.height, 9) << name;
    EXPECT_EQ(record.pixels, want.pixels) << name;
  }
}

TEST(LoadBmp, KeptHeaderDescribesTheImageAsStored) {
  // What a file of the kept 54 bytes, the writer's table and the stored rows has to say, with
  // the source's resolution (and everything else as the writer leaves it).
  struct Case {
    const char* file;
    uint32_t width, height;
    uint16_t bits;
    uint32_t colorsUsed, imageSize, resolution;
  };
  const Case cases[] = {
      {"variants/im-v5-rgb24.bmp", 13, 9, 24, 0, 40 * 9, 0},
      {"variants/im-bmp2-rgb24.bmp", 13, 9, 24, 0, 0, 0},  // image size 0 is valid for plain rows
      {"pal8_16.bmp", 23, 17, 8, 256, 24 * 17, 3780},
      {"variants/hand-pal4-16.bmp", 13, 9, 8, 256, 16 * 9, 2835},
      {"variants/hand-topdown-rgb24.bmp", 13, 9, 24, 0, 40 * 9, 2835},
      {"variants/hand-rgb32.bmp", 15, 7, 24, 0, 48 * 7, 2835},
      {"variants/hand-rgb24-palette.bmp", 13, 9, 24, 0, 40 * 9, 2835},
      {"variants/hand-rle8-100.bmp", 13, 9, 8, 256, 16 * 9, 2835},
  };
  for (const Case& c : cases) {
    LoadedImage record;
    ASSERT_TRUE(loadBmpData(test::formatFixture("bmp/" + std::string(c.file)), record).ok()) << c.file;
    ASSERT_EQ(record.sideData.size(), 54u);
    const uint8_t* h = record.sideData.data();
    // A kept 8-bit header places the rows after a full 256-entry table of 1024 bytes; other depths
    // place them right after the 54 bytes.
    const uint32_t offset = c.bits == 8 ? 54 + 1024 : 54;
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    // File size is the offset plus padded rows: 13 pixels at 24 bits give (312 + 31) / 32 × 4 = 40
    // bytes a row, so 54 + 360 = 414.
    EXPECT_EQ(loadU32Le(h + 2), offset + (c.width * c.bits + 31) / 32 * 4 * c.height) << c.file;
    EXPECT_EQ(loadU32Le(h + 10), offset) << c.file;
    EXPECT_EQ(loadU32Le(h + 14), 40u) << c.file;
    EXPECT_EQ(loadU32Le(h + 18), c.width) << c.file;
    EXPECT_EQ(loadU32Le(h + 22), c.height) << c.file;
    EXPECT_EQ(loadU16Le(h + 26), 1) << c.file;
    EXPECT_EQ(loadU16Le(h + 28), c.bits) << c.file;
    // The kept header always says uncompressed, run-length sources included, because the rows are
    // stored expanded.
    EXPECT_EQ(loadU32Le(h + 30), 0u) << c.file;
    EXPECT_EQ(loadU32Le(h + 34), c.imageSize) << c.file;
    EXPECT_EQ(loadU32Le(h + 38), c.resolution) << c.file;
    EXPECT_EQ(loadU32Le(h + 42), c.resolution) << c.file;
    EXPECT_EQ(loadU32Le(h + 46), c.colorsUsed) << c.file;
    EXPECT_EQ(record.width, static_cast<int32_t>(c.width));
    // 4-bit sources are kept as 8 bits and 32-bit sources as 24, as the case table lists.
    EXPECT_EQ(record.bitCount, c.bits);
  }
}

TEST(LoadBmp, OrdinaryBitmapsCompressToTheSameBytesAsBefore) {
  // Compressed files of 40-byte-header bitmaps with their full table (or none) right before the
  // rows, as the loader wrote them before it described its own header.
  test::ScratchDir dir;
  for (const char* name : {"pal8_256", "pal8_256_zero_fields", "rgb24_w5"}) {
    for (const char* quality : {"10", "3"}) {
      const std::string src = test::dataPath(std::string("formats/bmp/") + name + ".bmp");
      const std::string dst = dir.file("c.vxl");
      CaptureReporter reporter;
      // std::stof turns the quality strings "10" and "3" into the float the job takes.
      ASSERT_TRUE(compressFile(test::fileJob(src.c_str(), dst.c_str(), std::stof(quality)), reporter).ok()) << name;
      // Output must equal the stored compressed fixture byte for byte.
      EXPECT_EQ(test::readFile(dst), test::formatFixture(std::string("bmp/") + name + ".q" + quality + ".vxl"))
          << name << " at quality " << quality;
    }
  }
}

TEST(LoadBmp, IgnoresTheSignatureAndForgivesTheLastRowsPad) {
  std::vector<uint8_t> file = test::formatFixture("bmp/rgb24_w5.bmp");
  // Changing the signature does not stop the load, and the kept header still begins with 'B'.
  file[0] = 'X';
  file[1] = 'Y';
  // The removed byte is the padding at the end of the last row: 5 pixels take 15 bytes, padded to
  // 16.
  file.pop_back();
  LoadedImage record;
  ASSERT_TRUE(loadBmpData(file, record).ok());
  EXPECT_EQ(record.width, 5);
  EXPECT_EQ(record.sideData[0], 'B');
  // The missing pad byte, at the end of the stored rows, reads back as 0.
  EXPECT_EQ(record.pixels[file.size() - 54], 0);
}

TEST(LoadBmp, MissingOrRefusedFileIsSaid) {
  CaptureReporter reporter;
  LoadedImage record;
  // A missing file is reported through the reporter as "Open error".
  EXPECT_FALSE(loadSource(record, "/no/such/dir/x.bmp", SourceFormat::Bmp, reporter).ok());
  test::ScratchDir dir;
  const std::string cut = dir.file("cut.bmp");
  const std::vector<uint8_t> pal = test::formatFixture("bmp/pal8_256.bmp");
  test::writeBytes(cut, std::vector<uint8_t>(pal.begin(), pal.end() - 100));
  // A file cut 100 bytes short opens but fails the pixel data check, giving the second box.
  EXPECT_FALSE(loadSource(record, cut.c_str(), SourceFormat::Bmp, reporter).ok());
  ASSERT_EQ(reporter.boxes.size(), 2u);
  EXPECT_EQ(reporter.boxes[0].text, "Open error");
  EXPECT_EQ(reporter.boxes[1].text, "bitmap pixel data ends early");
}

// Compressed at quality 10 and decompressed, every variant reads in Pillow and ImageMagick as
// its source does: the same colours, or the same indices under the grey table.
TEST(BmpVariants, ComeBackAsTheOraclesReadTheirSource) {
  struct Case {
    const char* file;
    bool indices;
    // warns defaults to false; only cases whose loading reports a box set it.
    bool warns = false;
  };
  const Case cases[] = {
      {"im-v5-rgb24.bmp", false},
      {"im-bmp3-rgb24.bmp", false},
      {"im-bmp2-rgb24.bmp", false},
      {"im-v5-pal8.bmp", true},
      {"im-bmp2-pal8.bmp", true},
      {"im-v5-rgba32.bmp", false, true},
      {"../bits4.bmp", true},
      {"../rle8.bmp", true},
      {"../bits16.bmp", false},
      {"../bits32.bmp", false},
      {"../pal8_16.bmp", true},
      {"pil-pal8-2.bmp", true},
      {"pil-pal8-100.bmp", true},
      {"pil-pal8-252.bmp", true},
      {"hand-v4-rgb24.bmp", false},
      {"hand-v3-rgb24.bmp", false},
      {"hand-v2-rgb24.bmp", false},
      {"hand-os2v2-rgb24.bmp", false},
      {"hand-rgb24-gap.bmp", false},
      {"hand-rgb24-palette.bmp", false},
      {"hand-topdown-rgb24.bmp", false},
      {"hand-pal1-2.bmp", true},
      {"hand-pal4-2.bmp", true},
      {"hand-pal4-16.bmp", true},
      {"hand-pal8-2.bmp", true},
      {"hand-pal8-16.bmp", true},
      {"hand-pal8-100.bmp", true},
      {"hand-pal8-252.bmp", true},
      {"hand-pal8-256.bmp", true},
      {"hand-os2v1-pal8.bmp", true},
      {"hand-os2v1-pal4.bmp", true},
      {"hand-os2v2-pal8-16.bmp", true},
      {"hand-topdown-pal8.bmp", true},
      {"hand-v5-pal8-252-profile.bmp", true},
      {"hand-rle8-100.bmp", true},
      {"hand-rle4-16.bmp", true},
      {"hand-rgb555.bmp", false},
      {"hand-rgb565-bitfields.bmp", false},
      {"hand-rgb32.bmp", false},
      {"hand-xrgb32-bitfields.bmp", false},
      {"hand-v4-bgra32-opaque.bmp", false},
      {"hand-topdown-rgb32.bmp", false},
  };
  test::ScratchDir dir;
  // All pairs are appended to one oracle command and checked in a single run at the end.
  std::string command = VEXLOR_ORACLE_PYTHON " " VEXLOR_BMP_ORACLE;
  int n = 0;
  for (const Case& c : cases) {
    const std::string src = test::dataPath(std::string("formats/bmp/variants/") + c.file);
    // Numbered output names, as some sources sit in a different folder under paths starting with
    // "..".
    const std::string vxl = dir.file(std::to_string(n) + ".vxl"), out = dir.file(std::to_string(n) + ".bmp");
    ++n;
    CaptureReporter reporter;
    ASSERT_TRUE(compressFile(test::fileJob(src.c_str(), vxl.c_str(), 10.0f), reporter).ok()) << c.file;
    ASSERT_TRUE(decompressFile(test::fileJob(vxl.c_str(), out.c_str()), reporter).ok()) << c.file;
    // Only the translucent 32-bit source is expected to warn.
    EXPECT_EQ(reporter.boxes.size(), c.warns ? 1u : 0u) << c.file;
    // Each pair is compared by colour, or by index under the grey table when indices is set.
    command += std::string(c.indices ? " indices '" : " rgb '") + src + "' '" + out + "'";
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(WriteBmp, DescribesHeadersKeptByOlderLoaders) {
  // Older loaders kept the source's first 54 bytes: a 16-entry table (pixels at 118) and a
  // 124-byte header (pixels at 138). Written now, the header says where the rows really are.
  struct Case {
    const char* file;
    uint32_t offset;
  };
  for (const Case& c : {Case{"pal8_16.bmp", 1078}, Case{"variants/im-v5-rgb24.bmp", 54}}) {
    const std::vector<uint8_t> source = test::formatFixture(std::string("bmp/") + c.file);
    LoadedImage record;
    ASSERT_TRUE(loadBmpData(source, record).ok());
    // The header this loader writes for itself is kept to compare against.
    const std::vector<uint8_t> described = record.sideData;
    // The first 54 bytes of the source stand in for the side data the older loaders kept.
    record.sideData.assign(source.begin(), source.begin() + 54);
    // rawSize is set to the pixel byte count before writing.
    record.fileHeader.rawSize = static_cast<uint32_t>(record.pixels.size());
    const std::vector<uint8_t> pixels = record.pixels;
    test::ScratchDir dir;
    CaptureReporter reporter;
    ASSERT_TRUE(writeBmp(record, dir.file("out.bmp").c_str(), reporter).ok());
    // The writer consumes the record: afterwards neither pixels nor side data remain.
    EXPECT_TRUE(record.pixels.empty() && record.sideData.empty());
    const std::vector<uint8_t> out = test::readFile(dir.file("out.bmp"));
    // The rows the header describes, and no more: the file is as long as the header says.
    ASSERT_EQ(out.size(), loadU32Le(described.data() + 2)) << c.file;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 54), described) << c.file;
    EXPECT_EQ(loadU32Le(out.data() + 10), c.offset);
    if (c.offset != 54) {
      // The 8-bit file carries the grey table: entry i has all four bytes equal to i.
      for (size_t i = 0; i < 256; ++i)
        for (size_t k = 0; k < 4; ++k) ASSERT_EQ(out[54 + 4 * i + k], i) << i;
    }
    // The rows start at the written offset and match the loaded pixels byte for byte.
    EXPECT_TRUE(std::equal(out.begin() + c.offset, out.end(), pixels.begin())) << c.file;
  }
}

TEST(WriteBmp, UnwritableDestinationIsReported) {
  LoadedImage record;
  ASSERT_TRUE(loadBmpData(test::formatFixture("bmp/rgb24_w4.bmp"), record).ok());
  record.fileHeader.rawSize = static_cast<uint32_t>(record.pixels.size());
  CaptureReporter reporter;
  EXPECT_FALSE(writeBmp(record, "/no/such/dir/out.bmp", reporter).ok());
  ASSERT_EQ(reporter.boxes.size(), 1u);
  // The writer's message is "open error"; the loader's own message is "Open error".
  EXPECT_EQ(reporter.boxes[0].text, "open error");
  // Even a failed write empties the record's pixels.
  EXPECT_TRUE(record.pixels.empty());
}

}  // namespace
}  // namespace vexlor
