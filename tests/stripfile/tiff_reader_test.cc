// TIFF sources: directory, header block and bands, checked against libtiff's view of the files.
#include <gtest/gtest.h>

#include <cstring>

#include "stripfile/messages.h"
#include "tests/stripfile/strip_test_support.h"

namespace vexlor {
namespace {

using test::libtiffRead;
using test::OpenedTiff;
using test::OpenFile;
using test::stripData;
using test::TempFile;
using test::TiffBuilder;

// Reads the whole image in bands of `band` rows through `code`.
std::vector<uint8_t> readAll(const std::string& path, int code, uint32_t band, StripImageInfo& info,
                             ImageHeaderBlock& header, CaptureReporter& rep) {
  // Opens with kKindTiff whatever `code` is; `code` only chooses how ReadRows delivers the bands.
  OpenFile f(path);
  StripImageFile src(rep);
  EXPECT_TRUE(src.Open(f.f, kKindTiff, info, header).ok()) << path;
  // The buffer is filled with 0xCD, so a row that no band writes shows up in the comparison.
  std::vector<uint8_t> all(size_t{info.rowStride} * info.height, 0xCD);
  // For height 16 and bands of 7, the bands start at 0, 7 and 14, and the last reads 2 rows.
  for (uint32_t start = 0; start < info.height; start += band) {
    const uint32_t n = std::min(band, info.height - start);
    EXPECT_TRUE(src.ReadRows(f.f, code, info, start, n, std::span(all).subspan(size_t{start} * info.rowStride)).ok())
        << path << " band at " << start;
  }
  return all;
}

// One uncompressed row of twelve 8-bit grey pixels, for adding tags to.
TiffBuilder twelveGreyPixels() {
  // Data sits at offset 8, right after the 8-byte TIFF header. The tags are ImageWidth 256,
  // ImageLength 257, BitsPerSample 258 and StripOffsets 273; compression, photometric and byte
  // counts are left out.
  TiffBuilder b;
  b.data(std::vector<uint8_t>(12, 0));
  b.longTag(256, {12});
  b.longTag(257, {1});
  b.shortTag(258, {8});
  b.longTag(273, {8});
  return b;
}

// Both parameterised tests below open every name through StripImageFile and compare it with
// libtiff's decoding.
const char* kPlainFixtures[] = {
    "g8_none_1.tif",       "g8_none_16.tif",       "g8_none_256.tif",     "g8_none_512.tif",
    "g8_none_530.tif",     "g8_packbits_16.tif",   "g8_packbits_256.tif", "g8_packbits_512.tif",
    "g8_packbits_530.tif", "rgb_none_16.tif",      "rgb_packbits_256.tif", "rgb_none_530.tif",
    "bw_none_16.tif",      "bw_packbits_512.tif",  "bw_ccitt_1.tif",      "bw_ccitt_16.tif",
    "bw_ccitt_512.tif",    "bw_ccitt_530.tif",     "bw_ccitt_miniswhite_16.tif", "bw_ccitt_wide.tif",
    "g4_none_16.tif",      "g4_packbits_256.tif",  "g4_miniswhite.tif",   "g2_none.tif",
    "g8_miniswhite.tif",   "p8_colourmap.tif",     "p4_colourmap.tif",    "bw_colourmap.tif",
    "be_g8_packbits_16.tif", "be_rgb_none_16.tif", "be_p8_colourmap.tif", "be_bw_ccitt_16.tif",
    "geo_one_tiepoint.tif", "geo_two_tiepoints.tif", "be_geo_one_tiepoint.tif", "geo_g8_tiepoint.tif",
    "g8_rps_infinite.tif", "rgb_packbits_rps_infinite.tif", "g8_rps_infinite_chopped.tif",
    "bw_fill2.tif", "bw_ccitt_fill2.tif", "g2_fill2.tif", "g4_packbits_fill2.tif", "be_g8_fill2.tif",
    // Read through libtiff.
    "lzw_g8.tif", "tiled_g8.tif", "planar_rgb.tif", "deflate_predictor_g8.tif", "g4_tiled_lzw.tif", "bw_group4.tif",
    "p8_lzw.tif", "rgba_deflate.tif", "geo_lzw.tif", "geo_lzw_predictor.tif", "geo_deflate.tif", "geo_zstd.tif",
    "geo_tiled.tif", "geo_tiled_deflate.tif", "geo_planar.tif", "geo_bigtiff.tif", "geo_jpeg_ycbcr.tif",
    "bigtiff_g8.tif", "be_bigtiff_tiled_g8.tif",
};

// A delivered row equals libtiff's decoded row y (blue, green, red pixels, an alpha sample
// dropped, padded with zeros), and the palette gives libtiff's colours.
void expectLibtiffRow(const test::LibtiffImage& ref, uint32_t y, const StripImageInfo& info,
                      const ImageHeaderBlock& header, const uint8_t* row) {
  // Raw rows exist only when libtiff read strips with interleaved samples; otherwise only the RGBA
  // comparison below runs.
  const uint32_t spp = ref.samplesPerPixel;
  if (!ref.rows.empty()) {
    std::vector<uint8_t> expect = ref.rows[y];
    // Three or more samples are reordered to blue, green, red, and any fourth sample is dropped:
    // for RGBA pixel x, bytes 4x+2, 4x+1 and 4x become the delivered triple.
    if (spp >= 3) {
      expect.clear();
      for (size_t x = 0; x < info.width; ++x)
        expect.insert(expect.end(), {ref.rows[y][spp * x + 2], ref.rows[y][spp * x + 1], ref.rows[y][spp * x]});
    }
    // Pads libtiff's row with zeros to the stride, as delivered rows are padded.
    expect.resize(info.rowStride, 0);
    ASSERT_EQ(0, std::memcmp(row, expect.data(), info.rowStride));
  }
  // libtiff's RGBA premultiplies colours by an unassociated alpha: such rows are compared raw only.
  for (uint32_t x = 0; x < info.width && spp <= 3; ++x)
    ASSERT_EQ(test::deliveredColour(info, header, row, x), ref.rgba[size_t{y} * ref.width + x]) << "pixel " << x;
}

// Parameterised by a fixture file name from kPlainFixtures.
class TiffFixture : public testing::TestWithParam<const char*> {};

// Every band equals libtiff's decoded rows, for band heights that start and end inside strips
// and tiles.
TEST_P(TiffFixture, BandsMatchLibtiff) {
  const std::string path = stripData(GetParam());
  const test::LibtiffImage ref = libtiffRead(path);
  ASSERT_TRUE(ref.ok);
  // Each band height gets a fresh object and reporter. Heights such as 7 and 100 start and end at
  // rows that need not fall on strip or tile edges.
  for (uint32_t band : {100u, 256u, 7u, 530u}) {
    StripImageInfo info;
    ImageHeaderBlock header;
    CaptureReporter rep;
    const std::vector<uint8_t> all = readAll(path, kKindTiff, band, info, header, rep);
    // A good file reports nothing.
    EXPECT_TRUE(rep.prints.empty()) << rep.prints.front();
    // The sizes must agree before rows are indexed by them.
    ASSERT_EQ(info.height, ref.height);
    ASSERT_EQ(info.width, ref.width);
    for (uint32_t y = 0; y < info.height; ++y) {
      SCOPED_TRACE(::testing::Message() << GetParam() << " band " << band << " row " << y);
      expectLibtiffRow(ref, y, info, header, all.data() + size_t{y} * info.rowStride);
    }
  }
}

// A band read first, away from the start of its strip, decodes the rows before it.
TEST_P(TiffFixture, BandInsideStripReadFirst) {
  const std::string path = stripData(GetParam());
  const test::LibtiffImage ref = libtiffRead(path);
  ASSERT_TRUE(ref.ok);
  // OpenedTiff opens with kKindTiff, and the structured binding names its members in declaration
  // order.
  OpenedTiff opened(path);
  ASSERT_TRUE(opened.ok);
  auto& [f, rep, src, info, header, ok] = opened;
  // The band starts just past the middle and stops at least one row short of the last, so it never
  // ends the source: for height 16 it reads rows 9 to 14.
  const uint32_t start = info.height / 2 + 1, count = std::min<uint32_t>(50, info.height - start - 1);
  std::vector<uint8_t> band(size_t{count} * info.rowStride);
  // Only this band is read, so the reader must decode the earlier rows of its strip itself.
  ASSERT_TRUE(src.ReadRows(f.f, kKindTiff, info, start, count, band).ok());
  for (uint32_t j = 0; j < count; ++j) {
    SCOPED_TRACE(::testing::Message() << "row " << start + j);
    expectLibtiffRow(ref, start + j, info, header, band.data() + size_t{j} * info.rowStride);
  }
}

// A test name is the file name with each character other than a letter or digit turned into an
// underscore, so g8_none_1.tif becomes g8_none_1_tif.
INSTANTIATE_TEST_SUITE_P(Fixtures, TiffFixture, testing::ValuesIn(kPlainFixtures), [](const auto& p) {
  std::string n = p.param;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Orientation: the georeferenced reader gives the picture as libtiff shows it; the plain
// reader mirrors rows but keeps file row order.
TEST(TiffOrientation, ReadersFollowTheOrientationTag) {
  // Orientation 2 only mirrors rows, while 3 and 4 put the file's first row at the bottom of the
  // picture.
  for (const char* name : {"g8_orient2.tif", "g8_orient3.tif", "g8_orient4.tif", "rgb_orient2.tif", "rgb_orient3.tif",
                           "rgb_orient4.tif", "bw_orient2.tif", "bw_orient3.tif", "bw_orient4.tif", "g4_orient2.tif",
                           "g4_orient3.tif", "g4_orient4.tif", "geo_orient3.tif", "geo_tiled_orient3.tif"}) {
    SCOPED_TRACE(name);
    const std::string path = stripData(name);
    const test::LibtiffImage ref = libtiffRead(path);
    ASSERT_TRUE(ref.ok);
    StripImageInfo info, info1;
    ImageHeaderBlock header, header1;
    CaptureReporter rep;
    // Both readers share one reporter, and the georeferenced read must match libtiff's top-down
    // RGBA pixel by pixel.
    const auto geo = readAll(path, kKindGeoTiff, 3, info, header, rep);
    const auto plain = readAll(path, kKindTiff, 3, info1, header1, rep);
    // Every orientation here except 2 stores rows bottom to top, so the plain reader's row order
    // is reversed against the georeferenced one.
    const bool flip = std::string(name).find("orient2") == std::string::npos;
    for (uint32_t y = 0; y < info.height; ++y) {
      const uint8_t* row = geo.data() + size_t{y} * info.rowStride;
      for (uint32_t x = 0; x < info.width; ++x)
        ASSERT_EQ(test::deliveredColour(info, header, row, x), ref.rgba[size_t{y} * ref.width + x]) << x << "," << y;
      const uint32_t fileRow = flip ? info.height - 1 - y : y;
      // Apart from row order, the plain reader's bytes equal the georeferenced reader's, mirroring
      // included.
      ASSERT_EQ(0, std::memcmp(row, plain.data() + size_t{fileRow} * info.rowStride, info.rowStride));
    }
  }
}

TEST(TiffRows, MirrorAndColourOrderExamples) {
  // mirrorRow reverses `width` pixels of the given bit depth in place: 8-bit bytes 1, 2, 3, 4
  // become 4, 3, 2, 1.
  uint8_t grey[] = {1, 2, 3, 4};
  TiffRowReader::mirrorRow(grey, 4, 8);
  EXPECT_EQ(std::vector<uint8_t>(grey, grey + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  uint8_t bits[] = {0b11000000};
  // At 1 bit, the pixels 1, 1, 0 become 0, 1, 1, and the bits past the width stay zero.
  TiffRowReader::mirrorRow(bits, 3, 1);
  EXPECT_EQ(bits[0], 0b01100000);
  uint8_t nibbles[] = {0x12, 0x30};
  // At 4 bits, the pixels 1, 2, 3 become 3, 2, 1, packed high nibble first, which leaves the
  // fourth nibble 0.
  TiffRowReader::mirrorRow(nibbles, 3, 4);
  EXPECT_EQ(nibbles[0], 0x32);
  EXPECT_EQ(nibbles[1], 0x10);
  uint8_t rgb[] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  // swapRedBlue swaps bytes 0 and 2 of each of 2 three-byte pixels, turning RGB into BGR.
  TiffRowReader::swapRedBlue(rgb, 2);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{0x22, 0x11, 0, 0x55, 0x44, 0x33}));
}

// A one-strip file from hand-made bytes; `strip` is the strip data.
std::vector<uint8_t> oneStrip(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp, uint16_t compression,
                              uint16_t photometric, const std::vector<uint8_t>& strip, bool be = false) {
  // Tags: 259 Compression, 262 Photometric, 277 SamplesPerPixel, 278 RowsPerStrip and 279
  // StripByteCounts; BitsPerSample repeats bps once per sample.
  TiffBuilder b(be);
  const uint32_t at = b.data(strip);
  b.longTag(256, {width});
  b.longTag(257, {height});
  b.shortTag(258, std::vector<uint16_t>(spp, bps));
  b.shortTag(259, {compression});
  b.shortTag(262, {photometric});
  b.longTag(273, {at});
  b.shortTag(277, {spp});
  // 2^32 - 1 rows per strip makes the whole image one strip.
  b.longTag(278, {0xFFFFFFFFu});
  b.longTag(279, {static_cast<uint32_t>(strip.size())});
  return b.build();
}

// What one open-and-read of a whole file gave: the last status, the info, the header block, the
// rows and every print.
struct Delivered {
  Status status;
  StripImageInfo info;
  ImageHeaderBlock header;
  std::vector<uint8_t> rows;
  std::vector<std::string> prints;
};

// Open always uses kKindTiff, and `code` goes to ReadRows only. Rows are prefilled with 0xCD, and
// a failed Open leaves them empty.
Delivered deliver(const std::vector<uint8_t>& file, int code = kKindTiff) {
  TempFile t("deliver.tif");
  t.write(file);
  OpenFile f(t.path);
  CaptureReporter rep;
  StripImageFile src(rep);
  Delivered d;
  d.status = src.Open(f.f, kKindTiff, d.info, d.header);
  if (d.status.ok()) {
    d.rows.assign(size_t{d.info.rowStride} * d.info.height, 0xCD);
    d.status = src.ReadRows(f.f, code, d.info, 0, d.info.height, d.rows);
  }
  d.prints = rep.prints;
  return d;
}

TEST(TiffRows, ExamplesFromHandMadeStrips) {
  // PackBits: 128 is no operation, FE 7A gives three 7A; RowsPerStrip 2^32 - 1 is one strip.
  Delivered pb = deliver(oneStrip(12, 1, 8, 1, kCompressionPackBits, 1, {0x80, 0xFE, 0x7A, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // PackBits header 0x08 copies the next 9 bytes literally, so 3 repeated bytes plus 9 copied ones
  // fill the 12-pixel row.
  ASSERT_TRUE(pb.status.ok()) << pb.status.message();
  EXPECT_EQ(pb.rows, (std::vector<uint8_t>{0x7A, 0x7A, 0x7A, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // 24-bit rows come out blue-green-red, from uncompressed and PackBits strips alike.
  const std::vector<uint8_t> rgbRow = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 2, 3, 4, 5, 6};
  // Header 0x0B copies the next 12 bytes, one whole 4-pixel RGB row.
  std::vector<uint8_t> packed = {0x0B};
  packed.insert(packed.end(), rgbRow.begin(), rgbRow.end());
  for (const auto& file : {oneStrip(4, 1, 8, 3, kCompressionNone, 2, rgbRow), oneStrip(4, 1, 8, 3, kCompressionPackBits, 2, packed)}) {
    Delivered d = deliver(file);
    ASSERT_TRUE(d.status.ok()) << d.status.message();
    // The first and third bytes of each pixel trade places. The 12-byte row is already a multiple
    // of 4, so no padding follows.
    EXPECT_EQ(d.rows, (std::vector<uint8_t>{0x22, 0x11, 0x00, 0x55, 0x44, 0x33, 3, 2, 1, 6, 5, 4}));
  }

}

// The CCITT example, with the row padded to the 10 bytes a row must have here: 3 white, 5
// black, then 72 white (make-up 64, terminating 8).
TEST(TiffRows, CcittExample) {
  // 1000 0011 | 11011 100 | 11 (padding to a byte)
  const std::vector<uint8_t> strip = {0x83, 0xDC, 0xC0};
  // Photometric 0 is WhiteIsZero and 1 is BlackIsZero; both must decode to the same bytes.
  for (uint16_t photometric : {0, 1}) {
    SCOPED_TRACE(photometric);
    const auto file = oneStrip(80, 1, 1, 1, kCompressionCcittRle, photometric, strip);
    TempFile t("ccitt.tif");
    t.write(file);
    const test::LibtiffImage ref = libtiffRead(t.path);
    ASSERT_TRUE(ref.ok);
    Delivered d = deliver(file);
    ASSERT_TRUE(d.status.ok()) << d.status.message();
    // The first byte holds 3 zero bits then 5 one bits, the white run then the black run, whatever
    // the photometric.
    EXPECT_EQ(d.rows[0], 0x1F);
    // The 80 pixels take 10 bytes, and libtiff's raw row for the same file is the reference.
    EXPECT_EQ(std::vector<uint8_t>(d.rows.begin(), d.rows.begin() + 10), ref.rows[0]);
    // Entry 0 is white for WhiteIsZero (0) and black for BlackIsZero (1).
    EXPECT_EQ(d.header.bytes[54], photometric == 0 ? 255 : 0);
  }
}

TEST(TiffDirectory, DerivedValuesAndHandMadeLayouts) {
  // No StripByteCounts: offsets 8, 1008, 2008 with 100-byte rows over 25 rows.
  {
    // The 2500 pixel bytes are 100 per row with 10 rows per strip: three strips of 10, 10 and 5
    // rows.
    TiffBuilder b;
    std::vector<uint8_t> pixels(2500);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    b.data(pixels);
    b.longTag(256, {100});
    b.longTag(257, {25});
    b.shortTag(258, {8});
    b.shortTag(262, {1});
    b.longTag(273, {8, 1008, 2008});
    b.longTag(278, {10});
    TempFile t("nocounts.tif");
    t.write(b.build());
    OpenedTiff opened(t.path);
    ASSERT_TRUE(opened.ok);
    auto& [f, rep, src, info, header, ok] = opened;
    // With no StripByteCounts tag, each count is derived as rows in the strip times the 100-byte
    // row, so the last strip holds 5 rows, 500 bytes.
    EXPECT_EQ(src.directory()->stripByteCnt, (std::vector<uint32_t>{1000, 1000, 500}));
    std::vector<uint8_t> rows(size_t{info.rowStride} * 25);
    ASSERT_TRUE(src.ReadRows(f.f, kKindTiff, info, 0, 25, rows).ok());
    // The last pixel of row 24 is the last byte of the data, index 2499.
    EXPECT_EQ(rows[100 * 24 + 99], pixels[2499]);
  }
  // No RowsPerStrip: one strip. A SHORT offset stored in the entry. A second IFD is ignored.
  {
    TiffBuilder b;
    // Three rows of 16 pixels, 48 bytes in one strip.
    const uint32_t at = b.data(std::vector<uint8_t>(16 * 3, 9));
    b.longTag(256, {16});
    b.longTag(257, {3});
    b.shortTag(258, {8});
    b.shortTag(262, {1});
    // A single SHORT StripOffsets value fits in the entry itself.
    b.shortTag(273, {static_cast<uint16_t>(at)});
    b.shortTag(279, {48});
    b.shortTag(274, {3});
    TempFile t("short.tif");
    // build(8) points the next-IFD field at the pixel data, which the reader must not follow.
    t.write(b.build(8));
    OpenedTiff opened(t.path);
    ASSERT_TRUE(opened.ok);
    auto& [f, rep, src, info, header, ok] = opened;
    const TIFDVar& d = *src.directory();
    // Without RowsPerStrip, the whole height of 3 rows is one strip.
    EXPECT_EQ(d.rowsPerStrip, 3u);
    EXPECT_EQ(d.stripOffsets, (std::vector<uint32_t>{at}));
    EXPECT_EQ(d.stripOffsetsType, 3);
    // Orientation 3 both mirrors rows and flips the image.
    EXPECT_TRUE(d.mirrorRows && d.flipImage);
  }
  // Orientations 5 to 8 set neither flag.
  for (uint16_t o = 5; o <= 8; ++o) {
    TiffBuilder b = twelveGreyPixels();
    b.shortTag(274, {o});
    TempFile t("orient.tif");
    t.write(b.build());
    OpenedTiff opened(t.path);
    ASSERT_TRUE(opened.ok);
    auto& [f, rep, src, info, header, ok] = opened;
    // Orientations 5 to 8 still open, with neither flag set.
    EXPECT_FALSE(src.directory()->mirrorRows || src.directory()->flipImage);
  }
}

TEST(TiffDirectory, ColourMapTakesHighBytes) {
  // The same colour map in both byte orders must give the same palette.
  for (bool be : {false, true}) {
    TiffBuilder b(be);
    b.data(std::vector<uint8_t>(12, 0));
    b.longTag(256, {12});
    b.longTag(257, {1});
    // A 1-bit palette image has two colour-map entries, so tag 320 holds two reds, two greens and
    // two blues.
    b.shortTag(258, {1});
    b.shortTag(262, {3});
    b.longTag(273, {8});
    b.shortTag(320, {0xFFFF, 0x00FF, 0x1234, 0xABCD, 0x8000, 0x7FFF});
    TempFile t("cmap.tif");
    t.write(b.build());
    OpenedTiff opened(t.path);
    ASSERT_TRUE(opened.ok);
    auto& [f, rep, src, info, header, ok] = opened;
    // Entry 0: red 0xFF, green 0x12, blue 0x80; entry 1: red 0x00, green 0xAB, blue 0x7F.
    const uint8_t* pal = header.bytes.data() + 54;
    // Each palette entry is blue, green, red, then a zero byte.
    EXPECT_EQ(std::vector<uint8_t>(pal, pal + 8), (std::vector<uint8_t>{0x80, 0x12, 0xFF, 0, 0x7F, 0xAB, 0x00, 0}));
  }
}

TEST(TiffHeaderBlock, LayoutKindAndPalettes) {
  struct Case {
    const char* name;
    uint16_t kind;
    uint16_t blockLength;
    uint8_t bpp;
  };
  // Block length is 54 header bytes, then 4 bytes per palette entry, then 1888 more. That is 256
  // entries for 8 bits (2966), none for 24 bits (1942), 16 for 4 bits and 2 for 1 bit. Kind 129
  // appears only for the one-tie-point file.
  for (const Case& c : {Case{"g8_none_16.tif", 42, 2966, 8}, Case{"rgb_none_16.tif", 42, 1942, 24},
                        Case{"geo_one_tiepoint.tif", 129, 1942, 24}, Case{"geo_two_tiepoints.tif", 42, 2966, 8},
                        Case{"g4_none_16.tif", 42, 54 + 64 + 1888, 4}, Case{"bw_none_16.tif", 42, 54 + 8 + 1888, 1}}) {
    SCOPED_TRACE(c.name);
    OpenedTiff opened(stripData(c.name));
    ASSERT_TRUE(opened.ok);
    auto& [f, rep, src, info, header, ok] = opened;
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.headerBlockLength, c.blockLength);
    EXPECT_EQ(info.bitsPerPixel, c.bpp);
    EXPECT_EQ(info.rowStride, stripRowStride(c.bpp, info.width));
    EXPECT_EQ(info.imageDataSize, info.rowStride * info.height);
    const uint8_t* h = header.bytes.data();
    // The palette size is whatever the block holds between the 54-byte header and the final 1888
    // bytes.
    const uint32_t palette = c.blockLength - 54 - 1888;
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    // Offset 2 is the BMP file size: header, palette and pixel data, without the 1888 extra bytes.
    EXPECT_EQ(loadU32Le(h + 2), 54 + palette + info.imageDataSize);
    // Offset 10 is where pixel data starts, right after the palette.
    EXPECT_EQ(loadU32Le(h + 10), 54 + palette);
    EXPECT_EQ(loadU32Le(h + 14), 40u);
    EXPECT_EQ(loadU32Le(h + 18), info.width);
    EXPECT_EQ(loadU32Le(h + 22), info.height);
    EXPECT_EQ(loadU16Le(h + 26), 1);
    EXPECT_EQ(loadU16Le(h + 28), c.bpp);
    EXPECT_EQ(loadU32Le(h + 34), info.imageDataSize);
    // Offset 46 counts palette colours: none at 24 bits, otherwise 2^bpp, so 16 at 4 bits.
    EXPECT_EQ(loadU32Le(h + 46), c.bpp == 24 ? 0u : 1u << c.bpp);
  }
}

// The 16-colour table serves 4-bit images that are neither grey nor given a colour map.
TEST(TiffHeaderBlock, SixteenColourTable) {
  // A one-row 4-bit palette image with no ColorMap tag: 16 pixels in 8 bytes.
  TiffBuilder b;
  b.data(std::vector<uint8_t>(8, 0));
  b.longTag(256, {16});
  b.longTag(257, {1});
  b.shortTag(258, {4});
  b.shortTag(262, {3});
  b.longTag(273, {8});
  TempFile t("vga.tif");
  t.write(b.build());
  OpenedTiff opened(t.path);
  ASSERT_TRUE(opened.ok);
  auto& [f, rep, src, info, header, ok] = opened;
  // Entry i sits at pal + 4i, so entries 1, 8 and 12 start at 4, 32 and 48.
  const uint8_t* pal = header.bytes.data() + 54;
  // Entry 1 is (0, 0, 128), entry 8 (192, 192, 192), entry 12 (255, 0, 0); stored blue first.
  EXPECT_EQ(std::vector<uint8_t>(pal + 4, pal + 8), (std::vector<uint8_t>{128, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(pal + 32, pal + 36), (std::vector<uint8_t>{192, 192, 192, 0}));
  EXPECT_EQ(std::vector<uint8_t>(pal + 48, pal + 52), (std::vector<uint8_t>{0, 0, 255, 0}));
}

TEST(TiffDirectory, BigEndianGivesTheSameDirectoryAndGeoRecord) {
  // Each named fixture has a be_ twin holding the same image in big-endian order.
  for (const char* name : {"g8_packbits_16.tif", "rgb_none_16.tif", "p8_colourmap.tif", "geo_one_tiepoint.tif"}) {
    SCOPED_TRACE(name);
    OpenFile le(stripData(name)), be(stripData(std::string("be_") + name));
    CaptureReporter rep;
    StripImageFile a(rep), b(rep);
    StripImageInfo ia, ib;
    ImageHeaderBlock ha, hb;
    ASSERT_TRUE(a.Open(le.f, kKindTiff, ia, ha).ok());
    ASSERT_TRUE(b.Open(be.f, kKindTiff, ib, hb).ok());
    EXPECT_TRUE(b.directory()->bigEndian);
    EXPECT_EQ(ia.kind, ib.kind);
    EXPECT_EQ(ia.headerBlockLength, ib.headerBlockLength);
    // Byte order leaves no trace in the header block, which is compared whole.
    EXPECT_EQ(0, std::memcmp(ha.bytes.data(), hb.bytes.data(), ia.headerBlockLength));
    EXPECT_EQ(a.directory()->stripByteCnt, b.directory()->stripByteCnt);
    EXPECT_EQ(a.directory()->colourMap, b.directory()->colourMap);
  }
}

TEST(TiffDirectory, GeoTiffRecordOfOneTiePoint) {
  OpenedTiff opened(stripData("geo_one_tiepoint.tif"));
  ASSERT_TRUE(opened.ok);
  auto& [f, rep, src, info, header, ok] = opened;
  GeoTiffRecord geo;
  // A 24-bit image has no palette, so the georeferencing record begins right after the 54 header
  // bytes.
  ASSERT_TRUE(geo.load(std::span(header.bytes).subspan(54).first<GeoTiffRecord::kSize>()));
  // One tie point is six doubles: raster i, j, k, then model x, y, z.
  EXPECT_EQ(geo.tiepointCount, 6u);
  EXPECT_EQ(geo.tiepoint, (std::array<double, 6>{0, 0, 0, 100.0, 40.0, 0}));
  EXPECT_EQ(geo.pixelScaleCount, 3u);
  EXPECT_EQ(geo.pixelScale, (std::array<double, 3>{0.5, 0.25, 0}));
  EXPECT_GE(geo.geoKeyCount, 4u);
  EXPECT_EQ(geo.geoKeys[0], 1);                         // key directory version
  EXPECT_EQ(geo.geoKeyCount, 4u + 4u * geo.geoKeys[3]);  // header plus 4 values per key
  // Raw offsets of the record.
  const uint8_t* r = header.bytes.data() + 54;
  // The record's layout: tie point count at 1524, its doubles from 1528 (the fourth, model x, at
  // +24), pixel scale count at 1576, and its doubles from 1584.
  EXPECT_EQ(loadU32Le(r + 1524), 6u);
  EXPECT_EQ(std::bit_cast<double>(loadU64Le(r + 1528 + 24)), 100.0);
  EXPECT_EQ(loadU32Le(r + 1576), 3u);
  EXPECT_EQ(std::bit_cast<double>(loadU64Le(r + 1584)), 0.5);
}

// Values beyond a record area are cut at the area with a matching count; the kind still
// follows the tag's own count.
TEST(TiffDirectory, OversizedGeoTagsAreCutToTheirArea) {
  TiffBuilder b = twelveGreyPixels();
  // The 18 doubles are three tie points, and the record keeps only the first six values.
  std::vector<double> tie(18);
  for (size_t i = 0; i < tie.size(); ++i) tie[i] = static_cast<double>(i);
  b.doubleTag(33922, tie);
  // 1500 characters plus the terminating zero, beyond the 1024-character area.
  b.asciiTag(34737, std::string(1500, 'x'));
  b.shortTag(34735, std::vector<uint16_t>(250, 7));
  TempFile t("bigtags.tif");
  t.write(b.build());
  OpenedTiff opened(t.path);
  ASSERT_TRUE(opened.ok);
  auto& [f, rep, src, info, header, ok] = opened;
  // The kind stays plain TIFF because the tag itself holds three tie points, not one.
  EXPECT_EQ(info.kind, kKindTiff);
  GeoTiffRecord geo;
  // An 8-bit grey image has a 1024-byte palette, so the record starts at 54 + 1024.
  ASSERT_TRUE(geo.load(std::span(header.bytes).subspan(54 + 1024).first<GeoTiffRecord::kSize>()));
  EXPECT_EQ(geo.tiepointCount, 6u);
  EXPECT_EQ(geo.tiepoint[5], 5.0);
  EXPECT_EQ(geo.asciiCount, 1024u);
  // The 250 key values are cut to the 200 the area holds.
  EXPECT_EQ(geo.geoKeyCount, 200u);
  // Everything from the end of the record to the block's capacity is zero.
  EXPECT_EQ(std::count(header.bytes.begin() + 54 + 1024 + 1888, header.bytes.end(), 0),
            static_cast<long>(ImageHeaderBlock::kCapacity - 54 - 1024 - 1888));
}

// Georeferencing that the compressed file cannot keep is dropped with one warning, and the
// source still opens; georeferencing that is kept whole says nothing.
TEST(TiffDirectory, LostGeoreferencingIsOneWarning) {
  // Builds a one-tie-point file with `keys` GeoKeyDirectory values of type 3 (SHORT) or 4 (LONG).
  // When `ascii` is not zero, it adds a GeoAsciiParams tag of exactly `ascii` values, counting the
  // terminating zero.
  auto oneTiepoint = [](size_t keys, size_t ascii, uint16_t keyType) {
    TiffBuilder b = twelveGreyPixels();
    b.doubleTag(33922, {0, 0, 0, 5, 6, 0});
    if (ascii) b.asciiTag(34737, std::string(ascii - 1, 'x'));
    if (keyType == 3) b.shortTag(34735, std::vector<uint16_t>(keys, 7));
    if (keyType == 4) b.longTag(34735, std::vector<uint32_t>(keys, 7));
    return b.build();
  };
  struct Case {
    const char* label;
    std::string file;              // a fixture, or empty for `bytes`
    std::vector<uint8_t> bytes;
    const char* warning;           // nullptr: none
  };
  const Case cases[] = {
      {"two tie points", "geo_two_tiepoints.tif", {},
       "georeferencing not kept: 2 tie points, where only an image with one keeps its GeoTIFF tags"},
      {"a rotated model transformation", "geo_rotated.tif", {},
       "georeferencing not kept: GeoTIFF tags without a single tie point"},
      {"one tie point", "geo_one_tiepoint.tif", {}, nullptr},
      {"no georeferencing", "g8_none_16.tif", {}, nullptr},
      {"keys and text that fit", "", oneTiepoint(200, 1024, 3), nullptr},
      {"too many keys", "", oneTiepoint(250, 0, 3),
       "georeferencing not kept: GeoKeyDirectory has 250 values, room for 200"},
      {"keys and text too long", "", oneTiepoint(201, 1500, 3),
       "georeferencing not kept: GeoAsciiParams has 1500 values, room for 1024; GeoKeyDirectory has 201 values, room "
       "for 200"},
      {"keys of another type", "", oneTiepoint(4, 0, 4), "georeferencing not kept: GeoKeyDirectory of field type 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile t("geolost.tif");
    if (c.file.empty()) t.write(c.bytes);
    OpenedTiff opened(c.file.empty() ? t.path : stripData(c.file));
    ASSERT_TRUE(opened.ok);
    // Lost georeferencing is a warning, never a print, and Open still succeeds.
    EXPECT_TRUE(opened.rep.prints.empty());
    if (c.warning) {
      // Exactly one warning, naming every area that did not fit in one sentence.
      EXPECT_EQ(opened.rep.warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(opened.rep.warnings.empty()) << opened.rep.warnings.front();
    }
  }
}

// Bad and truncated files fail cleanly with their message, and leave nothing open.
TEST(TiffRefusals, BadFilesFailWithTheirMessage) {
  // Two 12-pixel 8-bit rows in one uncompressed strip; each case spoils one part of it.
  auto valid = [] { return oneStrip(12, 2, 8, 1, kCompressionNone, 1, std::vector<uint8_t>(24, 5)); };
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, stripmsg::kTiffHeader});
  // Seven bytes cannot hold the 8-byte TIFF header.
  cases.push_back({"seven bytes", {'I', 'I', 42, 0, 8, 0, 0}, stripmsg::kTiffHeader});
  {
    auto v = valid();
    v[0] = v[1] = 'X';
    cases.push_back({"bad mark", v, stripmsg::kNotTiff});
  }
  {
    auto v = valid();
    // Version 43 in an otherwise classic file is refused as not TIFF.
    v[2] = 43;
    cases.push_back({"version 43", v, stripmsg::kNotTiff});
  }
  {
    auto v = valid();
    // Offset 4 puts the IFD inside the 8-byte header.
    storeU32Le(v.data() + 4, 4);
    cases.push_back({"IFD offset 4", v, stripmsg::kNoFirstIfd});
  }
  {
    auto v = valid();
    storeU32Le(v.data() + 4, 0x7FFFFFF0);
    cases.push_back({"IFD past the end", v, stripmsg::kNoFirstIfd});
  }
  {
    auto v = valid();
    // The IFD comes after the strip data, so cutting 20 bytes from the end truncates it.
    v.resize(v.size() - 20);
    cases.push_back({"IFD cut short", v, stripmsg::kTruncatedIfd});
  }
  {
    TiffBuilder b;
    b.longTag(256, {12});
    b.longTag(257, {2});
    b.shortTag(258, {8});
    b.longTag(273, {8});
    // One strip of 1000000 bytes at offset 8 runs past the end of the file.
    b.longTag(279, {1000000});
    cases.push_back({"strip past the end", b.build(), stripmsg::kStripPastEnd});
  }
  {
    TiffBuilder b;
    b.longTag(256, {12});
    b.longTag(257, {100});
    b.shortTag(258, {8});
    b.longTag(278, {10});
    // Height 100 at 10 rows per strip needs 10 offsets, but only 2 are given.
    b.longTag(273, {8, 8});
    cases.push_back({"too few strips", b.build(), stripmsg::kNoStrips});
  }
  {
    TiffBuilder b;
    b.longTag(256, {12});
    b.longTag(257, {2});
    b.shortTag(258, {8});
    // 1000 LONG offsets need 4000 bytes at offset 0x7F000000, far past the file.
    b.rawTag(273, 4, 1000, {0, 0, 0, 0x7F});
    cases.push_back({"strip array past the end", b.build(), stripmsg::kTruncatedIfd});
  }
  {
    TiffBuilder b;
    // A width and height of 0x7FFFFFFF each are refused as a bad image size.
    b.longTag(256, {0x7FFFFFFF});
    b.longTag(257, {0x7FFFFFFF});
    b.shortTag(258, {8});
    b.longTag(273, {8});
    cases.push_back({"absurd size", b.build(), stripmsg::kBadImageSize});
  }
  // A width of zero is refused with the same message as an absurd size.
  cases.push_back({"no width", oneStrip(0, 2, 8, 1, 1, 1, std::vector<uint8_t>(24)), stripmsg::kBadImageSize});
  // Four 8-bit samples are refused by their sample count.
  cases.push_back({"32 bits", oneStrip(12, 2, 8, 4, 1, 2, std::vector<uint8_t>(96)), stripmsg::kSamplesPerPixel});
  cases.push_back({"12 bits", oneStrip(12, 2, 12, 1, 1, 1, std::vector<uint8_t>(48)), stripmsg::kSampleDepth});
  // Photometric 6 is YCbCr.
  cases.push_back({"YCbCr", oneStrip(12, 2, 8, 3, 1, 6, std::vector<uint8_t>(72)), stripmsg::kYCbCr});
  for (const auto& [file, message] : std::vector<std::pair<const char*, const char*>>{
           {"refused_16bit.tif", stripmsg::kSixteenBit},
           {"refused_float.tif", stripmsg::kFloatSamples},
           {"refused_cmyk.tif", stripmsg::kSamplesPerPixel}}) {
    // These fixture files hold 16-bit, floating-point and four-sample CMYK data.
    cases.push_back({file, test::readFile(stripData(file)), message});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile t("bad.tif");
    t.write(c.bytes);
    OpenFile f(t.path);
    CaptureReporter rep;
    StripImageFile src(rep);
    StripImageInfo info;
    // A name set before Open must survive the failure.
    info.sourceName = "source";
    ImageHeaderBlock header;
    EXPECT_FALSE(src.Open(f.f, kKindTiff, info, header).ok());
    ASSERT_FALSE(rep.prints.empty());
    EXPECT_EQ(rep.prints.back(), c.message);
    EXPECT_EQ(info.headerBlockLength, 0);
    // A failure leaves the header block length and the stride at zero.
    EXPECT_EQ(info.rowStride, 0u);
    EXPECT_STREQ(info.sourceName, "source");
    std::vector<uint8_t> rows(1024);
    // Nothing is open after a failed Open, so a read under any code fails.
    EXPECT_FALSE(src.ReadRows(f.f, kKindGeoTiff, info, 0, 1, rows).ok());
  }
}

// Strip data that is damaged or ends early gives a failed band, never garbage or a crash.
TEST(TiffRefusals, DamagedStripsFailTheBand) {
  struct Case {
    const char* label;
    std::vector<uint8_t> file;
  };
  // The uncompressed case gives 30 bytes where 3 rows of 12 need 36. PackBits header 0xF0 repeats
  // its byte 17 times and 0x10 copies 17 bytes, either one overrunning the 12-byte row. Header
  // 0x05 wants 6 literal bytes but gets 2.
  const Case cases[] = {
      {"uncompressed strip short", oneStrip(12, 3, 8, 1, kCompressionNone, 1, std::vector<uint8_t>(30))},
      {"PackBits run past the row", oneStrip(12, 1, 8, 1, kCompressionPackBits, 1, {0xF0, 0x01})},
      {"PackBits literal past the row", oneStrip(12, 1, 8, 1, kCompressionPackBits, 1, std::vector<uint8_t>(20, 0x10))},
      {"PackBits data ends", oneStrip(12, 1, 8, 1, kCompressionPackBits, 1, {0x05, 1, 2})},
      {"CCITT invalid code", oneStrip(80, 1, 1, 1, kCompressionCcittRle, 1, {0x00, 0x00, 0x00})},
      {"CCITT run past the row", oneStrip(80, 1, 1, 1, kCompressionCcittRle, 1, {0xD9, 0xA0, 0x00})},
      {"CCITT data ends", oneStrip(80, 1, 1, 1, kCompressionCcittRle, 1, {0x83})},
      // Through libtiff: its own codecs meet data they cannot decode.
      {"JPEG data that is not JPEG", oneStrip(12, 2, 8, 1, kCompressionJpeg, 1, std::vector<uint8_t>(24))},
      {"CCITT on 8 bits", oneStrip(12, 2, 8, 1, kCompressionCcittRle, 1, std::vector<uint8_t>(24))},
      {"LZW data that is not LZW", oneStrip(12, 2, 8, 1, kCompressionLzw, 1, std::vector<uint8_t>(24, 0xFF))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each file is opened and read whole in one band.
    Delivered d = deliver(c.file);
    EXPECT_FALSE(d.status.ok());
    ASSERT_FALSE(d.prints.empty());
    // Every damaged strip reports kNoImageData, whichever decoder met it.
    EXPECT_EQ(d.prints.back(), stripmsg::kNoImageData);
  }
}

TEST(TiffReadRows, CallerErrorsAndTheEndOfTheSource) {
  const std::string path = stripData("g8_packbits_16.tif");
  OpenedTiff opened(path);
  ASSERT_TRUE(opened.ok);
  auto& [f, rep, src, info, header, ok] = opened;
  std::vector<uint8_t> rows(size_t{info.rowStride} * info.height);
  // Only 2 rows remain from height - 2 onwards, so a band of 5 is refused.
  EXPECT_FALSE(src.ReadRows(f.f, kKindTiff, info, info.height - 2, 5, rows).ok());  // past the end
  // A one-row buffer cannot take a 10-row band.
  EXPECT_FALSE(src.ReadRows(f.f, kKindTiff, info, 0, 10, std::span(rows).first(info.rowStride)).ok());
  // Code 7 names no format.
  EXPECT_FALSE(src.ReadRows(f.f, 7, info, 0, 1, rows).ok());
  EXPECT_EQ(rep.prints.back(), stripmsg::kUnknownFormat);
  // The band that reaches the last row ends the source.
  ASSERT_TRUE(src.ReadRows(f.f, kKindTiff, info, 0, info.height, rows).ok());
  // Reaching the last row releases the directory.
  EXPECT_EQ(src.directory(), nullptr);
  EXPECT_FALSE(src.ReadRows(f.f, kKindTiff, info, 0, 1, rows).ok());
  // Once the source has ended, nothing more is read, whatever the info says.
  StripImageInfo narrow = info;
  narrow.rowStride = 8;
  // After the end, not even a changed stride leads to a read, and the refusal reports kNoStream.
  EXPECT_FALSE(src.ReadRows(f.f, kKindTiff, narrow, 0, 1, rows).ok());
  EXPECT_EQ(rep.prints.back(), stripmsg::kNoStream);
  // Open with the georeferenced code is not a thing.
  EXPECT_FALSE(src.Open(f.f, kKindGeoTiff, info, header).ok());
  // The refusal reports the unknown-format message.
  EXPECT_EQ(rep.prints.back(), stripmsg::kUnknownFormat);
}

}  // namespace
}  // namespace vexlor
