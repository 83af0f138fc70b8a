// TIFF destinations: strip layout and directory as the writer lays them out, read back by
// libtiff with the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "stripfile/messages.h"
#include "tests/stripfile/strip_test_support.h"

namespace vexlor {
namespace {

using test::libtiffRead;
using test::OpenFile;
using test::stripData;
using test::TempFile;

// Tests the TIFF writer of StripImageFile. Each test writes an image with WriteHeader and then a
// run of WriteRows bands, reads the resulting bytes directly, and hands the file to libtiff.
// makeBlock builds a header block and its StripImageInfo, pattern fills rows with seeded bytes,
// and writeBands writes them and returns the file. readIfd and tagsOf pull out the first directory
// so tests can check tag order, offsets and strip layout. Pixels are compared with libtiff's
// decoding, and some tests also read the result back through StripImageFile. The writer is called
// in the order it accepts: header first, then bands from row 0 with no gaps.
struct IfdEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// The directory of a little-endian file, entries in file order.
std::vector<IfdEntry> readIfd(const std::vector<uint8_t>& file, uint32_t* ifdOffset = nullptr) {
  // Bytes 4 to 7 of the header hold the first IFD's offset. The directory is a 16-bit entry count
  // followed by 12-byte entries: tag, type, count, then the value or an offset.
  const uint32_t at = loadU32Le(file.data() + 4);
  if (ifdOffset) *ifdOffset = at;
  std::vector<IfdEntry> out;
  const uint16_t n = loadU16Le(file.data() + at);
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* p = file.data() + at + 2 + 12 * i;
    // A SHORT value sits in the low half of the 32-bit value field, so the tests' comparisons with
    // it hold only if the writer leaves the other two bytes zero.
    out.push_back({loadU16Le(p), loadU16Le(p + 2), loadU32Le(p + 4), loadU32Le(p + 8)});
  }
  return out;
}

// Tags in file order, so tests can check both which tags are present and their sequence.
std::vector<uint16_t> tagsOf(const std::vector<IfdEntry>& ifd) {
  std::vector<uint16_t> t;
  for (const auto& e : ifd) t.push_back(e.tag);
  return t;
}

// A header block as Open builds it, with a grey palette and optionally a GeoTiffRecord.
ImageHeaderBlock makeBlock(uint32_t width, uint32_t height, uint16_t bpp, const GeoTiffRecord* geo,
                           StripImageInfo& info) {
  ImageHeaderBlock h;
  // Depths below 16 get 2^bpp entries, e.g. 4 for 2 bits and 256 for 8. A 24-bit depth gets none,
  // so the palette loop is skipped and entries - 1 is never evaluated.
  const uint32_t entries = bpp < 16 ? 1u << bpp : 0;
  // Width, height and depth sit at offsets 18, 22 and 28. The palette starts at 54 with four bytes
  // per entry, and the fourth byte is left as constructed.
  storeU32Le(h.bytes.data() + 18, width);
  storeU32Le(h.bytes.data() + 22, height);
  storeU16Le(h.bytes.data() + 28, bpp);
  // Entry i gets grey level i*255/(entries-1); for 2 bits that gives 0, 85, 170, 255.
  for (uint32_t i = 0; i < entries; ++i)
    for (int c = 0; c < 3; ++c) h.bytes[54 + 4 * i + c] = static_cast<uint8_t>(i * 255 / (entries - 1));
  // The GeoTiffRecord goes right after the palette, and headerBlockLength below counts it only
  // when it is present.
  if (geo) geo->store(std::span(h.bytes).subspan(54 + 4 * entries).first<GeoTiffRecord::kSize>());
  info = StripImageInfo{};
  info.width = width;
  info.height = height;
  info.bitsPerPixel = static_cast<uint8_t>(bpp);
  info.headerBlockLength = static_cast<uint16_t>(54 + 4 * entries + (geo ? GeoTiffRecord::kSize : 0));
  info.rowStride = static_cast<uint32_t>(stripRowStride(bpp, width));
  return h;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // Bits 13 and up of i times a large odd constant, plus the seed, cut to a byte: varied but
  // repeatable data that differs per seed.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
  return v;
}

// Writes `rows` (info.rowStride each) in the given band heights; returns the file's bytes.
std::vector<uint8_t> writeBands(const StripImageInfo& info, const ImageHeaderBlock& h, int code,
                                const std::vector<uint8_t>& rows, const std::vector<uint32_t>& bands,
                                const std::string& path) {
  OpenFile f(path, "wb");
  CaptureReporter rep;
  StripImageFile dst(rep);
  // EXPECT rather than ASSERT because ASSERT cannot be used in a function returning a value; a
  // failure is recorded and writing goes on.
  EXPECT_TRUE(dst.WriteHeader(f.f, info, code, h).ok());
  uint32_t start = 0;
  // Bands are written back to back from row 0. Each band gets a span starting at its first row and
  // running to the end of rows, which is longer than the band needs.
  for (uint32_t n : bands) {
    EXPECT_TRUE(dst.WriteRows(f.f, info, code, start, n, std::span(rows).subspan(size_t{start} * info.rowStride)).ok());
    start += n;
  }
  // Any printed message counts as a failure, even when every call returned ok.
  EXPECT_TRUE(rep.prints.empty());
  // Closing flushes stdio's buffer so readFile sees every byte; the pointer is cleared because the
  // handle is no longer valid.
  std::fclose(f.f);
  f.f = nullptr;
  return test::readFile(path);
}

TEST(TiffWriter, EightBitStripsAcrossBands) {
  StripImageInfo info;
  const ImageHeaderBlock h = makeBlock(1000, 300, 8, nullptr, info);
  const auto rows = pattern(size_t{info.rowStride} * 300, 1);
  TempFile t("w8.tif");
  const auto file = writeBands(info, h, kKindTiff, rows, {256, 44}, t.path);
  const auto ifd = readIfd(file);
  // A grey ramp palette: a grey image, its colour map still at offset 8 but not referred to.
  EXPECT_EQ(tagsOf(ifd), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296}));
  // e[tag] on a missing tag inserts a zeroed entry, so an absent tag shows up as a wrong value
  // rather than a crash.
  std::map<uint16_t, IfdEntry> e;
  for (const auto& x : ifd) e[x.tag] = x;
  // Each expected RowsPerStrip in these tests is the most unpadded rows that fit in 8192 bytes: 8
  // × 1000 here, 27 × 300 and 163 × 50 below.
  EXPECT_EQ(e[278].value, 8u);
  // 300 rows at 8 per strip give 38 strips, the last one half full.
  EXPECT_EQ(e[273].count, 38u);
  EXPECT_EQ(e[262].value, 1u);
  EXPECT_EQ(loadU16Le(file.data() + 8 + 2 * 255), 255 * 256);  // red of entry 255
  // The ColorMap is three arrays of 256 16-bit values, 1536 bytes, so strips start at 8 + 1536;
  // 8-bit levels are scaled by 256.
  const uint32_t data = 8 + 1536;
  // The band edge at row 256 falls on a strip edge, since 256 = 32 × 8.
  EXPECT_EQ(loadU32Le(file.data() + e[273].value + 4 * 32), data + 32 * 8000);  // strip 32, rows 256 to 263
  EXPECT_EQ(loadU32Le(file.data() + e[279].value + 4 * 32), 8000u);
  EXPECT_EQ(loadU32Le(file.data() + e[279].value + 4 * 37), 4000u);  // the last strip has 4 rows

  const test::LibtiffImage ref = libtiffRead(t.path);
  ASSERT_TRUE(ref.ok);
  for (uint32_t y = 0; y < 300; ++y)
    ASSERT_EQ(0, std::memcmp(ref.rows[y].data(), rows.data() + size_t{y} * info.rowStride, 1000)) << y;
}

TEST(TiffWriter, TwentyFourBitStripSplitByABandIsOneStrip) {
  StripImageInfo info;
  const ImageHeaderBlock h = makeBlock(100, 300, 24, nullptr, info);
  const auto rows = pattern(size_t{info.rowStride} * 300, 2);
  TempFile t("w24.tif");
  const auto file = writeBands(info, h, kKindTiff, rows, {256, 44}, t.path);
  const auto ifd = readIfd(file);
  EXPECT_EQ(tagsOf(ifd), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296}));
  std::map<uint16_t, IfdEntry> e;
  for (const auto& x : ifd) e[x.tag] = x;
  // 27 rows of 300 bytes per strip. Strip 9 covers rows 243 to 269, across the band edge at 256,
  // and is still recorded as one strip with one offset and one count.
  EXPECT_EQ(e[278].value, 27u);
  EXPECT_EQ(e[258].count, 3u);
  // With no palette the strips start right at 8 and end at 8 + 300 × 300 = 90008. The three
  // BitsPerSample shorts are stored there, and +4 reads the third.
  const uint32_t stripsEnd = 8 + 300 * 300;
  EXPECT_EQ(e[258].value, stripsEnd);  // 8, 8, 8 right after the last strip
  EXPECT_EQ(loadU16Le(file.data() + stripsEnd + 4), 8);
  EXPECT_EQ(e[274].value, 1u);
  EXPECT_EQ(loadU32Le(file.data() + e[273].value + 4 * 9), 8u + 9 * 27 * 300);  // rows 243 to 269
  EXPECT_EQ(loadU32Le(file.data() + e[279].value + 4 * 9), 27u * 300);

  const test::LibtiffImage ref = libtiffRead(t.path);
  ASSERT_TRUE(ref.ok);
  for (uint32_t y = 0; y < 300; ++y) {
    const uint8_t* src = rows.data() + size_t{y} * info.rowStride;
    for (uint32_t x = 0; x < 100; ++x) {
      // The block's pixels are blue, green, red while libtiff delivers red, green, blue, so the
      // first and third bytes swap.
      ASSERT_EQ(ref.rows[y][3 * x], src[3 * x + 2]);
      ASSERT_EQ(ref.rows[y][3 * x + 1], src[3 * x + 1]);
      ASSERT_EQ(ref.rows[y][3 * x + 2], src[3 * x]);
    }
  }
}

TEST(TiffWriter, OneStripHasItsValuesInTheEntries) {
  StripImageInfo info;
  const ImageHeaderBlock h = makeBlock(50, 10, 8, nullptr, info);
  const auto rows = pattern(size_t{info.rowStride} * 10, 3);
  TempFile t("w1.tif");
  uint32_t ifdAt = 0;
  const auto file = writeBands(info, h, kKindTiff, rows, {10}, t.path);
  const auto ifd = readIfd(file, &ifdAt);
  std::map<uint16_t, IfdEntry> e;
  for (const auto& x : ifd) e[x.tag] = x;
  // With a single strip, StripOffsets and StripByteCounts fit in their entries' value fields, so
  // no arrays are written for them.
  EXPECT_EQ(e[273].value, 8u + 1536);
  // 500 = 10 rows × 50 bytes: strip rows hold the image width in bytes, whatever rowStride is.
  EXPECT_EQ(e[279].value, 500u);
  EXPECT_EQ(e[278].value, 163u);  // as computed, although above the height
  EXPECT_EQ(ifdAt, 8u + 1536 + 500 + 16);  // resolutions, then the IFD: no strip arrays
  EXPECT_EQ(file.size(), ifdAt + 2 + 13 * 12 + 4);  // grey: no ColorMap entry
  ASSERT_TRUE(libtiffRead(t.path).ok);
}

TEST(TiffWriter, RowsOf65536BytesAndMore) {
  StripImageInfo info;
  const ImageHeaderBlock h = makeBlock(22000, 5, 24, nullptr, info);
  // 22000 pixels × 3 bytes = 66000, more than a 16-bit count can hold.
  ASSERT_EQ(info.rowStride, 66000u);
  const auto rows = pattern(size_t{info.rowStride} * 5, 4);
  TempFile t("wide.tif");
  // Only the pixels are checked here, not the layout.
  writeBands(info, h, kKindTiff, rows, {2, 3}, t.path);
  const test::LibtiffImage ref = libtiffRead(t.path);
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.rows.size(), 5u);
  // Last pixel of the last row: libtiff's first byte is red, found at +2 in the block's
  // blue-green-red order.
  EXPECT_EQ(ref.rows[4][3 * 21999], rows[4 * 66000 + 3 * 21999 + 2]);

  // And our reader gives the rows back, in bands across the one-row strips.
  OpenFile f(t.path);
  CaptureReporter rep;
  StripImageFile src(rep);
  StripImageInfo back;
  ImageHeaderBlock hb;
  ASSERT_TRUE(src.Open(f.f, kKindTiff, back, hb).ok());
  EXPECT_EQ(back.rowStride, 66000u);
  std::vector<uint8_t> got(rows.size());
  // Read back in bands of 3 and 2, which cut the rows differently from the written bands of 2 and
  // 3.
  ASSERT_TRUE(src.ReadRows(f.f, kKindTiff, back, 0, 3, got).ok());
  ASSERT_TRUE(src.ReadRows(f.f, kKindTiff, back, 3, 2, std::span(got).subspan(3 * 66000)).ok());
  EXPECT_EQ(got, rows);
}

TEST(TiffWriter, GeoreferencedTagsFollowTheBaselineTags) {
  OpenFile in(stripData("geo_one_tiepoint.tif"));
  CaptureReporter rep;
  StripImageFile src(rep);
  StripImageInfo info;
  ImageHeaderBlock h;
  ASSERT_TRUE(src.Open(in.f, kKindTiff, info, h).ok());
  // Open reports this fixture as kKindGeoTiff although asked for kKindTiff, and that kind is used
  // for reading and writing below.
  ASSERT_EQ(info.kind, kKindGeoTiff);
  std::vector<uint8_t> rows(size_t{info.rowStride} * info.height);
  ASSERT_TRUE(src.ReadRows(in.f, kKindGeoTiff, info, 0, info.height, rows).ok());
  TempFile t("geo.tif");
  uint32_t ifdAt = 0;
  const auto file = writeBands(info, h, kKindGeoTiff, rows, {16, 16, 8}, t.path);
  const auto ifd = readIfd(file, &ifdAt);
  // No Orientation tag (274) is written for this kind; the five geo tags follow the baseline ones
  // in ascending order.
  EXPECT_EQ(tagsOf(ifd), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 33550,
                                                33922, 34735, 34736, 34737}));
  std::map<uint16_t, IfdEntry> e;
  for (const auto& x : ifd) e[x.tag] = x;
  // Type 12 is DOUBLE, so the six tie point values take 48 bytes, and the pixel scale array
  // (33550) is stored right after them.
  EXPECT_EQ(e[33922].type, 12);
  EXPECT_EQ(e[33922].count, 6u);
  EXPECT_EQ(e[33550].value, e[33922].value + 48);

  // Our reader finds the same GeoTiffRecord in the result, and libtiff the same pixels.
  OpenFile out(t.path);
  StripImageFile again(rep);
  StripImageInfo info2;
  ImageHeaderBlock h2;
  ASSERT_TRUE(again.Open(out.f, kKindTiff, info2, h2).ok());
  EXPECT_EQ(info2.kind, kKindGeoTiff);
  // The whole header block, palette and GeoTiffRecord included, survives the round trip byte for
  // byte.
  EXPECT_EQ(0, std::memcmp(h.bytes.data(), h2.bytes.data(), info.headerBlockLength));
  EXPECT_EQ(libtiffRead(t.path).rgba, libtiffRead(stripData("geo_one_tiepoint.tif")).rgba);
}

// Tie point and scale only: a 24-bit image gets 12 + 2 entries, the tie point's 48 bytes and
// the scale's 24 bytes just before the IFD.
TEST(TiffWriter, TiePointAndScaleEntries) {
  GeoTiffRecord geo;
  geo.tiepointCount = 6;
  geo.tiepoint = {0, 0, 0, 5, 6, 0};
  geo.pixelScaleCount = 3;
  geo.pixelScale = {1, 2, 0};
  StripImageInfo info;
  const ImageHeaderBlock h = makeBlock(20, 4, 24, &geo, info);
  TempFile t("tie.tif");
  uint32_t ifdAt = 0;
  const auto file = writeBands(info, h, kKindGeoTiff, pattern(size_t{info.rowStride} * 4, 5), {4}, t.path);
  const auto ifd = readIfd(file, &ifdAt);
  // 12 baseline tags, since this kind writes no Orientation, plus the scale and the tie point.
  ASSERT_EQ(ifd.size(), 14u);
  EXPECT_EQ(ifd[12].tag, 33550);
  // The scale is 3 doubles, 24 bytes, ending at the IFD. The tie point's 6 doubles (48 bytes) come
  // before it, starting 72 bytes back.
  EXPECT_EQ(ifd[12].value, ifdAt - 24);
  EXPECT_EQ(ifd[13].tag, 33922);
  EXPECT_EQ(ifd[13].value, ifdAt - 72);
  // The fourth tie point value, at byte 24 of the array, is the 5 set above.
  EXPECT_EQ(std::bit_cast<double>(loadU64Le(file.data() + ifdAt - 72 + 24)), 5.0);
}

// Every fixture read (the picture the right way up) and written back looks the same to
// libtiff, whatever its depth, palette or PhotometricInterpretation, and keeps that
// PhotometricInterpretation: a grey image stays grey.
TEST(TiffWriter, FixturesComeBackAsTheSamePicture) {
  for (const char* name : {"g8_packbits_16.tif", "rgb_packbits_256.tif", "bw_ccitt_16.tif", "bw_ccitt_miniswhite_16.tif",
                           "bw_none_16.tif", "g4_none_16.tif", "g4_miniswhite.tif", "g2_none.tif", "g8_miniswhite.tif",
                           "p8_colourmap.tif", "p4_colourmap.tif", "bw_colourmap.tif", "rgb_orient3.tif",
                           "bw_orient4.tif", "geo_orient3.tif", "geo_two_tiepoints.tif", "be_geo_one_tiepoint.tif"}) {
    SCOPED_TRACE(name);
    OpenFile in(stripData(name));
    CaptureReporter rep;
    StripImageFile src(rep);
    StripImageInfo info;
    ImageHeaderBlock h;
    ASSERT_TRUE(src.Open(in.f, kKindTiff, info, h).ok());
    std::vector<uint8_t> rows(size_t{info.rowStride} * info.height);
    // Reading uses bands of 100 rows and writing below uses bands of 256, so the band edges differ
    // between the two.
    for (uint32_t s = 0; s < info.height; s += 100) {
      const uint32_t n = std::min(100u, info.height - s);
      ASSERT_TRUE(src.ReadRows(in.f, kKindGeoTiff, info, s, n, std::span(rows).subspan(size_t{s} * info.rowStride)).ok());
    }
    // Writing with the kind Open found keeps GeoTIFF fixtures GeoTIFF.
    const uint16_t code = info.kind;
    std::vector<uint32_t> bands;
    for (uint32_t s = 0; s < info.height; s += 256) bands.push_back(std::min(256u, info.height - s));
    TempFile t("back.tif");
    writeBands(info, h, code, rows, bands, t.path);
    // Comparing libtiff's decoded RGBA rather than raw bytes lets depth, palette and orientation
    // be stored differently while the picture matches.
    const test::LibtiffImage a = libtiffRead(stripData(name)), b = libtiffRead(t.path);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.rgba, b.rgba);
    EXPECT_EQ(test::libtiffPhotometric(t.path), test::libtiffPhotometric(stripData(name)));
    // Entries in strictly ascending tag order, so libtiff has nothing to warn about.
    const auto tags = tagsOf(readIfd(test::readFile(t.path)));
    // adjacent_find with greater_equal finds the first tag that is not below the next one. Finding
    // none means strictly ascending, so duplicates fail too.
    EXPECT_TRUE(std::adjacent_find(tags.begin(), tags.end(), std::greater_equal<>()) == tags.end());
    EXPECT_EQ(test::libtiffWarnings(t.path), "");
  }
}

// The palette decides the PhotometricInterpretation: the full-range grey ramp of the depth is
// BlackIsZero, its inverse WhiteIsZero, both without a ColorMap; anything else, even one entry
// off the ramp, stays a palette image. libtiff sees the same samples and the palette's colours.
TEST(TiffWriter, GreyRampPalettesAreWrittenAsGrey) {
  enum Kind { kRamp, kInverse, kOneOff, kColour };
  struct Case {
    uint16_t bpp;
    Kind kind;
    uint16_t photometric;
  };
  // Photometric 1 for the ramp, 0 for the inverse ramp, 3 for any other palette.
  const Case cases[] = {
      {1, kRamp, 1}, {1, kInverse, 0}, {1, kColour, 3}, {2, kRamp, 1},   {2, kInverse, 0}, {2, kOneOff, 3},
      {4, kRamp, 1}, {4, kInverse, 0}, {4, kOneOff, 3}, {4, kColour, 3}, {8, kRamp, 1},    {8, kInverse, 0},
      {8, kOneOff, 3}, {8, kColour, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bpp << " bits, palette kind " << c.kind);
    StripImageInfo info;
    ImageHeaderBlock h = makeBlock(37, 5, c.bpp, nullptr, info);
    const uint32_t entries = 1u << c.bpp;
    // kRamp and kOneOff keep the ramp makeBlock wrote; only kInverse and kColour overwrite
    // entries.
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t* e = h.bytes.data() + 54 + 4 * i;
      const uint8_t level = static_cast<uint8_t>(i * 255 / (entries - 1));
      if (c.kind == kInverse) e[0] = e[1] = e[2] = static_cast<uint8_t>(255 - level);
      // For 1 bit, the colour entries are (0, 9, 200) and (3, 9, 199) in the block's byte order.
      if (c.kind == kColour) e[0] = static_cast<uint8_t>(i * 3), e[1] = 9, e[2] = static_cast<uint8_t>(200 - i);
    }
    // Entry 1 is level 85 at 2 bits, 17 at 4 and 1 at 8; flipping the low bit of its green takes
    // it off the grey line.
    if (c.kind == kOneOff) h.bytes[54 + 4 * 1 + 1] ^= 1;  // green of entry 1
    const auto rows = pattern(size_t{info.rowStride} * 5, 8);
    TempFile t("photometric.tif");
    const auto file = writeBands(info, h, kKindTiff, rows, {5}, t.path);
    std::map<uint16_t, IfdEntry> e;
    for (const auto& x : readIfd(file)) e[x.tag] = x;
    EXPECT_EQ(e[262].value, c.photometric);
    // A ColorMap entry (320) appears only in palette images.
    EXPECT_EQ(e.count(320), c.photometric == 3 ? 1u : 0u);
    const test::LibtiffImage ref = libtiffRead(t.path);
    ASSERT_TRUE(ref.ok);
    for (uint32_t y = 0; y < 5; ++y) {
      const uint8_t* row = rows.data() + size_t{y} * info.rowStride;
      // Raw samples match over the length libtiff delivers per row, and each pixel's RGBA matches
      // the colour deliveredColour computes from the palette in h.
      ASSERT_EQ(0, std::memcmp(ref.rows[y].data(), row, ref.rows[y].size())) << y;
      for (uint32_t x = 0; x < 37; ++x) ASSERT_EQ(ref.rgba[y * 37 + x], test::deliveredColour(info, h, row, x)) << x;
    }
  }
}

TEST(TiffWriter, RefusesWhatWouldGoWrong) {
  StripImageInfo info;
  ImageHeaderBlock h = makeBlock(40, 30, 8, nullptr, info);
  const auto rows = pattern(size_t{info.rowStride} * 30, 6);
  TempFile t("refuse.tif");
  OpenFile f(t.path, "wb");
  CaptureReporter rep;
  StripImageFile dst(rep);
  EXPECT_FALSE(dst.WriteRows(f.f, info, kKindTiff, 0, 10, rows).ok());  // no header yet
  ASSERT_TRUE(dst.WriteHeader(f.f, info, kKindTiff, h).ok());
  EXPECT_FALSE(dst.WriteRows(f.f, info, kKindTiff, 10, 10, rows).ok());  // gap
  // The image is 30 rows tall, so rows 0 to 39 overrun it.
  EXPECT_FALSE(dst.WriteRows(f.f, info, kKindTiff, 0, 40, rows).ok());   // past the height
  // 10 rows need at least 10 × 40 bytes, but only 100 are given.
  EXPECT_FALSE(dst.WriteRows(f.f, info, kKindTiff, 0, 10, std::span(rows).first(100)).ok());
  // 9 is not a known kind.
  EXPECT_FALSE(dst.WriteHeader(f.f, info, 9, h).ok());
  EXPECT_EQ(rep.prints.back(), stripmsg::kUnknownFormat);

  // A damaged header block: a count beyond its area, a depth without a palette rule, a row
  // stride that does not match.
  GeoTiffRecord geo;
  StripImageInfo gi;
  ImageHeaderBlock gh = makeBlock(40, 30, 8, &geo, gi);
  // 54 + 1024 is where the record starts after 256 palette entries; 7 is stored into it at +1524.
  storeU32Le(gh.bytes.data() + 54 + 1024 + 1524, 7);
  EXPECT_FALSE(dst.WriteHeader(f.f, gi, kKindGeoTiff, gh).ok());
  EXPECT_EQ(rep.prints.back(), stripmsg::kBadHeaderBlock);
  ImageHeaderBlock h16 = h;
  storeU16Le(h16.bytes.data() + 28, 16);
  EXPECT_FALSE(dst.WriteHeader(f.f, info, kKindTiff, h16).ok());
  StripImageInfo wrongStride = info;
  // Four bytes more than stripRowStride gives for 40 pixels at 8 bits.
  wrongStride.rowStride += 4;
  EXPECT_FALSE(dst.WriteHeader(f.f, wrongStride, kKindTiff, h).ok());
}

TEST(TiffWriter, AFailingWriteIsReported) {
  StripImageInfo info;
  const ImageHeaderBlock h = makeBlock(1000, 300, 8, nullptr, info);
  const auto rows = pattern(size_t{info.rowStride} * 300, 7);
  // Writes to /dev/full fail with no space left. Stdio buffering may let the header report ok, so
  // the failure is also looked for in WriteRows.
  OpenFile f("/dev/full", "wb");
  ASSERT_NE(f.f, nullptr);
  CaptureReporter rep;
  StripImageFile dst(rep);
  Status s = dst.WriteHeader(f.f, info, kKindTiff, h);
  if (s.ok()) s = dst.WriteRows(f.f, info, kKindTiff, 0, 300, rows);
  EXPECT_FALSE(s.ok());
  // The last message is kWriteFailed whichever call saw the failure.
  EXPECT_EQ(rep.prints.back(), stripmsg::kWriteFailed);
}

}  // namespace
}  // namespace vexlor
