// Streaming compression and decompression of TIFF, georeferenced TIFF and BMP files: lossless
// round trips judged by libtiff, the streamed file's layout, previews, and damaged files.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "base/bytes.h"
#include "codec/codec_engine.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

namespace fs = std::filesystem;

// Each test writes its files under the fixture's temporary directory through path(). reporter_
// collects the warnings and prints that the streamed calls report.
class StreamedFileTest : public test::TempDirTest {
 protected:
  CaptureReporter reporter_;
};

// The picture as libtiff shows it (RGBA, top row first), and its GeoTIFF tags.
struct TiffPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgba;
  std::vector<double> tiepoints, scale;
  std::vector<uint16_t> geoKeys;
};

TiffPicture readTiff(const std::string& file) {
  TiffPicture p;
  // A null handler silences libtiff's warnings, which some of the source files would otherwise
  // print while being read.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  // On an open failure the empty picture is returned, so the caller's comparisons fail instead of
  // crashing.
  EXPECT_NE(tif, nullptr) << file;
  if (!tif) return p;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  p.rgba.resize(size_t{p.width} * p.height);
  // libtiff converts every layout it supports (strips, tiles, planar, palette, bilevel, any
  // orientation or byte order) to top-left RGBA. The tests therefore compare pixels without
  // depending on how the output file happens to be encoded.
  EXPECT_TRUE(TIFFReadRGBAImageOriented(tif, p.width, p.height, p.rgba.data(), ORIENTATION_TOPLEFT, 0)) << file;
  uint16_t count = 0;
  double* d = nullptr;
  // These are the GeoTIFF tiepoint, pixel scale and key directory tags read by number. For array
  // tags TIFFGetField yields a count and a pointer into libtiff's storage, so the values are
  // copied before TIFFClose. An absent tag leaves its vector empty.
  if (TIFFGetField(tif, 33922, &count, &d) && d) p.tiepoints.assign(d, d + count);
  if (TIFFGetField(tif, 33550, &count, &d) && d) p.scale.assign(d, d + count);
  uint16_t* k = nullptr;
  if (TIFFGetField(tif, 34735, &count, &k) && k) p.geoKeys.assign(k, k + count);
  TIFFClose(tif);
  return p;
}

// A BMP with a textured ramp, the same for the same seed.
std::vector<uint8_t> makeBmp(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed) {
  // The generator is seeded per call, so the noise added to each pixel (0 to 15 on top of x/3 +
  // 2y, kept to one byte) repeats for the same seed.
  std::mt19937 rng(seed);
  return test::makeBmp(w, h, bits, [&rng](uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((x / 3 + y * 2 + (rng() & 15)) & 0xFF);
  });
}

using test::writeFile;

TEST_F(StreamedFileTest, LosslessRoundTripsOfTiffSourcesKeepEveryPixel) {
  // Each named source covers a different depth, compression, orientation, byte order, tiling,
  // planar layout or BigTIFF form. Value 10 coded by quality is the setting that the vector test
  // requires to reproduce its raw input.
  for (const char* name :
       {"g8_none_1.tif", "g8_none_16.tif", "g8_none_256.tif", "g8_none_530.tif", "g8_packbits_16.tif",
        "g8_packbits_512.tif", "rgb_none_16.tif", "rgb_packbits_256.tif", "bw_none_16.tif", "bw_ccitt_16.tif",
        "bw_ccitt_wide.tif", "bw_packbits_512.tif", "bw_ccitt_miniswhite_16.tif", "g4_none_16.tif",
        "g4_packbits_256.tif", "g2_none.tif", "g8_rps_infinite_chopped.tif", "bw_ccitt_fill2.tif", "g2_fill2.tif", "p8_colourmap.tif", "p4_colourmap.tif", "be_g8_packbits_16.tif", "be_rgb_none_16.tif",
        "be_bw_ccitt_16.tif", "be_p8_colourmap.tif", "g8_orient2.tif", "g8_orient3.tif", "g8_orient4.tif", "rgb_orient3.tif", "bw_orient4.tif",
        "g4_orient3.tif", "lzw_g8.tif", "tiled_g8.tif", "planar_rgb.tif", "deflate_predictor_g8.tif",
        "g4_tiled_lzw.tif", "bw_group4.tif", "p8_lzw.tif", "bigtiff_g8.tif", "be_bigtiff_tiled_g8.tif",
        "geo_tiled_orient3.tif"}) {
    SCOPED_TRACE(name);
    const std::string src = test::dataPath(std::string("stripfile/") + name);
    ASSERT_TRUE(compressFileStreamed(src, path("c"), 10.0f, true, kKindTiff, reporter_).ok());
    ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.tif"), reporter_).ok());
    const TiffPicture a = readTiff(src), b = readTiff(path("back.tif"));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // The decoded picture is compared as libtiff shows it, not byte for byte, because the written
    // TIFF need not use the source's encoding.
    EXPECT_TRUE(a.rgba == b.rgba);
  }
}

// Writes a one-strip TIFF through libtiff: grey for 1 to 8 bits, RGB for 24, a textured
// pattern that is the same for the same size.
void writeLibtiffSource(const std::string& file, uint32_t width, uint32_t height, uint32_t bits, bool bigEndian) {
  TIFF* tif = TIFFOpen(file.c_str(), bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr);
  // A 24-bit source is three 8-bit samples; any other depth is one grey sample of that many bits.
  const uint16_t spp = bits == 24 ? 3 : 1, bps = bits == 24 ? 8 : static_cast<uint16_t>(bits);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // With rows per strip equal to the height, the whole image is a single strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < height; ++y) {
    // The bytes are written directly, so at 1, 2 and 4 bits each byte packs several pixels. The
    // pattern mixes the byte index and the row, so neighbouring rows and columns differ.
    // TIFFScanlineSize gives the packed row length, for example 1 byte for 5 pixels at 1 bit.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 13 + (i * y) % 29) ^ (i >> 3));
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

TEST_F(StreamedFileTest, EverySourceThatCompressesAlsoDecompressesToTheSamePixels) {
  // Widths around the boundaries of the streamed tiling for every depth: the nominal tile
  // width of 256 pixels, and tiled rows (pixels for 24 bits, row bytes otherwise) of about
  // 256 and 512, where a second column starts and where the last column absorbs a remainder.
  const uint32_t widths[] = {1, 5, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097};
  struct Size {
    uint32_t width, height;
  };
  std::vector<Size> sizes;
  // Three rows are enough to exercise the widths; the heights below sit around 256 and 512 on a
  // narrow image.
  for (uint32_t w : widths) sizes.push_back({w, 3});
  for (uint32_t h : {255u, 256u, 257u, 513u}) sizes.push_back({7, h});
  // 21 sizes, 5 depths and 2 byte orders give 210 round trips.
  for (const uint32_t bits : {1u, 2u, 4u, 8u, 24u}) {
    for (const Size size : sizes) {
      for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(::testing::Message() << bits << " bits, " << size.width << " x " << size.height
                                          << (bigEndian ? ", big-endian" : ", little-endian"));
        // The same three file names are reused on every pass, each write replacing the previous
        // one.
        writeLibtiffSource(path("s.tif"), size.width, size.height, bits, bigEndian);
        ASSERT_TRUE(compressFileStreamed(path("s.tif"), path("c"), 10.0f, true, kKindTiff, reporter_).ok());
        const Status back = decompressFileStreamed(path("c"), 0, path("back.tif"), reporter_);
        ASSERT_TRUE(back.ok()) << back.message();
        const TiffPicture a = readTiff(path("s.tif")), b = readTiff(path("back.tif"));
        // The output size is checked against the requested size, not only against what libtiff
        // reads back from the source.
        ASSERT_EQ(b.width, size.width);
        ASSERT_EQ(b.height, size.height);
        ASSERT_TRUE(a.rgba == b.rgba);
      }
    }
  }
}

TEST_F(StreamedFileTest, GeoTiffSourcesComeBackWithTheirGeoreferencing) {
  for (const char* name : {"geo_one_tiepoint.tif", "geo_g8_tiepoint.tif", "be_geo_one_tiepoint.tif", "geo_lzw.tif",
                           "geo_lzw_predictor.tif", "geo_deflate.tif", "geo_zstd.tif", "geo_tiled.tif",
                           "geo_tiled_deflate.tif", "geo_planar.tif", "geo_bigtiff.tif", "geo_jpeg_ycbcr.tif"}) {
    SCOPED_TRACE(name);
    const std::string src = test::dataPath(std::string("stripfile/") + name);
    ASSERT_TRUE(compressFileStreamed(src, path("c"), 10.0f, true, kKindTiff, reporter_).ok());
    const auto c = test::readFile(path("c"));
    // The 16-bit field at byte 2 of the streamed file, the one the preview test patches, is
    // required to be 129 for every georeferenced source.
    EXPECT_EQ(loadU16Le(c.data() + 2), 129);
    ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.tif"), reporter_).ok());
    const TiffPicture a = readTiff(src), b = readTiff(path("back.tif"));
    EXPECT_TRUE(a.rgba == b.rgba);
    // This guards against a source without a tiepoint making the equality checks below pass on
    // empty vectors.
    EXPECT_FALSE(a.tiepoints.empty());
    EXPECT_EQ(a.tiepoints, b.tiepoints);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.geoKeys, b.geoKeys);
  }
}

// An RGB source with an alpha sample: one warning, and the colour samples come back exactly.
TEST_F(StreamedFileTest, AlphaIsDroppedWithAWarning) {
  const std::string src = test::dataPath("stripfile/rgba_deflate.tif");
  ASSERT_TRUE(compressFileStreamed(src, path("c"), 10.0f, true, kKindTiff, reporter_).ok());
  EXPECT_EQ(reporter_.warnings, std::vector<std::string>{"alpha is not kept"});
  EXPECT_TRUE(reporter_.prints.empty());
  ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.tif"), reporter_).ok());
  TIFF* a = TIFFOpen(src.c_str(), "r");
  TIFF* b = TIFFOpen(path("back.tif").c_str(), "r");
  ASSERT_TRUE(a && b);
  // Each source pixel here is four bytes and each output pixel three, so the loop compares the
  // first three bytes of every source pixel with the output pixel.
  std::vector<uint8_t> ra(static_cast<size_t>(TIFFScanlineSize(a))), rb(static_cast<size_t>(TIFFScanlineSize(b)));
  uint32_t height = 0;
  TIFFGetField(a, TIFFTAG_IMAGELENGTH, &height);
  for (uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(TIFFReadScanline(a, ra.data(), y, 0), 1);
    ASSERT_EQ(TIFFReadScanline(b, rb.data(), y, 0), 1);
    for (size_t x = 0; x < rb.size() / 3; ++x)
      ASSERT_TRUE(std::equal(rb.begin() + 3 * x, rb.begin() + 3 * x + 3, ra.begin() + 4 * x)) << x << "," << y;
  }
  TIFFClose(a);
  TIFFClose(b);
}

TEST_F(StreamedFileTest, BmpSourceComesBackWithItsHeaderAndPalette) {
  for (uint32_t bits : {8u, 24u}) {
    // The seed equals the depth, so the two passes use different textures.
    const auto bmp = makeBmp(301, 77, bits, bits);
    writeFile(path("s.bmp"), bmp);
    ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), 10.0f, true, kKindBmp, reporter_).ok());
    ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.bmp"), reporter_).ok());
    const auto c = test::readFile(path("c"));
    const StreamedFileHeader h = StreamedFileHeader::read(c.data());
    EXPECT_EQ(h.sourceKind, 19778);
    // The header block is the BMP's header kept verbatim: 1078 bytes for 8 bits, which carries the
    // 256-entry palette, and 54 bytes for 24 bits.
    EXPECT_EQ(h.headerBlockLength, bits == 8 ? 1078 : 54);
    const auto back = test::readFile(path("back.bmp"));
    ASSERT_GE(back.size(), h.headerBlockLength);
    EXPECT_TRUE(std::equal(bmp.begin(), bmp.begin() + h.headerBlockLength, back.begin()));
    // The BMP writer ends the last band with two zero bytes.
    auto expected = bmp;
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_TRUE(back == expected) << bits;
  }
}

// Expected layout for one BMP source. entryCount counts tiles over all bands, and previewWidth and
// previewHeight are checked even when no preview is stored.
struct LayoutCase {
  uint32_t width, height, bits;
  uint32_t entryCount;
  std::vector<uint32_t> tileWidths;  // first tile row, one per entry
  uint32_t previewWidth, previewHeight;
  bool hasPreview;
};

TEST_F(StreamedFileTest, HeaderDirectoryAndPreviewFollowTheLayout) {
  const LayoutCase cases[] = {
      // 24-bit 1000 x 100: one tile row of 256, 256 and 488 pixels, three bands each.
      {1000, 100, 24, 9, {256, 256, 256, 256, 256, 256, 488, 488, 488}, 32, 4, false},
      // 24-bit 1000 x 1000 has 3000000 bytes: a 32 x 32 preview.
      {1000, 1000, 24, 27, {256, 256, 256, 256, 256, 256, 488, 488, 488}, 32, 32, true},
      // 24-bit 500 x 500 has 750000 bytes: no preview.
      {500, 500, 24, 3, {500, 500, 500}, 16, 16, false},
      // 8-bit 1001 wide is tiled over its 1004-byte rows.
      {1001, 300, 8, 3, {256, 256, 492}, 32, 10, false},
  };
  for (const LayoutCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
    const auto bmp = makeBmp(k.width, k.height, k.bits, 3);
    writeFile(path("s.bmp"), bmp);
    ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), 10.0f, true, kKindBmp, reporter_).ok());
    const auto c = test::readFile(path("c"));
    const StreamedFileHeader h = StreamedFileHeader::read(c.data());
    EXPECT_EQ(h.magic, 0x4D43);
    EXPECT_EQ(h.entryCount, k.entryCount);
    // The header is 112 bytes and each directory entry 52. For 9 entries the directory is 468
    // bytes and the data starts at 580.
    EXPECT_EQ(h.dirSize, 52 * k.entryCount);
    EXPECT_EQ(h.dataOffset, 112 + 52 * k.entryCount);
    EXPECT_EQ(h.hasPreview, k.hasPreview ? 1u : 0u);
    EXPECT_EQ(h.previewWidth, k.previewWidth);
    EXPECT_EQ(h.previewHeight, k.previewHeight);
    EXPECT_EQ(loadU32Le(c.data() + 40), 1u);
    EXPECT_EQ(loadU32Le(c.data() + 44), 1u);
    EXPECT_EQ(h.dirOffset, 112u);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const TileDirEntry e = TileDirEntry::read(c.data() + 112 + 52 * i);
      if (i < k.tileWidths.size()) {
        EXPECT_EQ(e.tileWidth, k.tileWidths[i]) << i;
      }
      // Entry offsets are relative to the start of the data and follow in directory order with no
      // gaps, so each equals the sum of the sizes before it.
      EXPECT_EQ(e.offset, sum);
      EXPECT_EQ(e.imageWidth, k.width);
      EXPECT_EQ(e.bitsPerPixel, k.bits);
      sum += e.size;
    }
    // The header block follows the last tile's data directly.
    EXPECT_EQ(h.headerBlockOffset, 112 + 52 * h.entryCount + sum);
    // The stored preview has the source's depth: 32 by 32 at 24 bits is 3072 bytes.
    const uint64_t previewBytes = k.hasPreview ? uint64_t{k.previewWidth} * k.previewHeight * k.bits / 8 : 0;
    EXPECT_EQ(c.size(), h.headerBlockOffset + h.headerBlockLength + previewBytes);  // BMP: one preview copy
    // endOffset adds previewWidth times previewHeight without the depth factor and whether or not
    // a preview is stored. For example, 1000 by 100 adds 128.
    EXPECT_EQ(h.endOffset, int64_t{h.headerBlockLength} + h.headerBlockOffset + k.previewWidth * k.previewHeight);
    ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.bmp"), reporter_).ok());
    const auto back = test::readFile(path("back.bmp"));
    // The only difference from the source is the two trailing zero bytes that the BMP writer
    // appends.
    ASSERT_EQ(back.size(), bmp.size() + 2);
    EXPECT_TRUE(std::equal(bmp.begin(), bmp.end(), back.begin()));
  }
}

TEST_F(StreamedFileTest, TiffSourceEndsWithTwoPreviewCopiesTheFirstReversed) {
  // A 1000 x 1000 grey TIFF (made by re-encoding a BMP source's rows through our writer).
  const auto bmp = makeBmp(1000, 1000, 8, 5);
  writeFile(path("s.bmp"), bmp);
  ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c1"), 10.0f, true, kKindBmp, reporter_).ok());
  // Turn the BMP-kind file into a TIFF: decompress through the TIFF writer by patching the kind.
  auto c1 = test::readFile(path("c1"));
  // Overwriting the kind field makes decompressFileStreamed write this file through its TIFF
  // writer.
  storeU16Le(c1.data() + 2, 42);
  writeFile(path("c1"), c1);
  ASSERT_TRUE(decompressFileStreamed(path("c1"), 0, path("s.tif"), reporter_).ok());

  ASSERT_TRUE(compressFileStreamed(path("s.tif"), path("c"), 10.0f, true, kKindTiff, reporter_).ok());
  const auto c = test::readFile(path("c"));
  const StreamedFileHeader h = StreamedFileHeader::read(c.data());
  ASSERT_EQ(h.hasPreview, 1u);
  const size_t row = h.previewWidth, rows = h.previewHeight;
  const size_t start = h.headerBlockOffset + h.headerBlockLength;
  // A TIFF-kind file stores two previews after the header block, each previewHeight rows of
  // previewWidth bytes, at one byte per grey pixel.
  ASSERT_EQ(c.size(), start + 2 * row * rows);
  // Row i of the first copy must equal row rows-1-i of the second, so the first copy is the second
  // upside down.
  for (size_t i = 0; i < rows; ++i)
    EXPECT_TRUE(std::equal(c.begin() + start + i * row, c.begin() + start + (i + 1) * row,
                           c.begin() + start + (2 * rows - 1 - i) * row));
  StreamedPreview preview;
  ASSERT_TRUE(readStreamedPreview(c, &preview).ok());
  EXPECT_EQ(preview.width, 32u);
  // readStreamedPreview returns the second copy, the one in the file's row order.
  EXPECT_TRUE(std::equal(preview.pixels.begin(), preview.pixels.end(), c.begin() + start + row * rows));
}

TEST_F(StreamedFileTest, MoreThan1260TilesWrapDirSizeButKeepTheDirectoryWhole) {
  // 8-bit, 1 row, 1261 × 256 bytes wide: 1261 tiles of 256 × 1.
  const auto bmp = makeBmp(1261 * 256, 1, 8, 9);
  writeFile(path("s.bmp"), bmp);
  ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), 5.0f, true, kKindBmp, reporter_).ok());
  const auto c = test::readFile(path("c"));
  const StreamedFileHeader h = StreamedFileHeader::read(c.data());
  EXPECT_EQ(h.entryCount, 1261u);
  // The directory size field is 16 bits wide. 52 times 1260 is 65520 and still fits, but 52 times
  // 1261 is 65572 and wraps to 36, so dataOffset is stored as 148.
  EXPECT_EQ(h.dirSize, static_cast<uint16_t>(52 * 1261));
  EXPECT_EQ(h.dataOffset, 112u + static_cast<uint16_t>(52 * 1261));
  // The last entry still sits at 112 + 52 × 1260 and carries index 1260, and the decode below must
  // succeed despite the wrapped size.
  EXPECT_EQ(TileDirEntry::read(c.data() + 112 + 52 * 1260).index, 1260u);
  ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.bmp"), reporter_).ok());
}

TEST_F(StreamedFileTest, NarrowSubByteSourcesFormOneColumn) {
  // A 1-bit image 1728 pixels wide has 216-byte rows, narrower than a nominal tile.
  const auto src = test::dataPath("stripfile/bw_none_16.tif");  // 203 wide: 28-byte rows
  ASSERT_TRUE(compressFileStreamed(src, path("c"), 10.0f, true, kKindTiff, reporter_).ok());
  const auto c = test::readFile(path("c"));
  const StreamedFileHeader h = StreamedFileHeader::read(c.data());
  // 203 one-bit pixels need 26 bytes, padded to 28. The nominal tile is the whole padded row, with
  // no remainder left to absorb.
  EXPECT_EQ(h.nominalTileWidth, 28u);
  EXPECT_EQ(h.widthRemainder, 0u);
  ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.tif"), reporter_).ok());
  EXPECT_TRUE(readTiff(src).rgba == readTiff(path("back.tif")).rgba);
}

TEST_F(StreamedFileTest, LossyStreamingMatchesTheInMemoryPathOnAPhoto) {
  // The camera photo as an 8-bit BMP: the streamed and in-memory paths tile it alike.
  const auto raw = test::readFile(test::dataPath("vectors/camera-512x512-grey.raw"));
  auto bmp = makeBmp(512, 512, 8, 1);
  // The camera rows replace the pixel area, which starts after the 1078-byte header and palette.
  // 512 bytes per row needs no padding.
  for (uint32_t y = 0; y < 512; ++y) std::copy_n(raw.begin() + y * 512, 512, bmp.begin() + 1078 + y * 512);
  writeFile(path("s.bmp"), bmp);
  // Quality 5 and the non-quality mode at value 10 are both lossy settings, so the test compares
  // the two coded paths and not the raw input.
  for (auto [value, byQuality] : {std::pair{5.0f, true}, {10.0f, false}}) {
    ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), value, byQuality, kKindBmp, reporter_).ok());
    ASSERT_TRUE(decompressFileStreamed(path("c"), 0, path("back.bmp"), reporter_).ok());
    const auto back = test::readFile(path("back.bmp"));
    std::vector<uint8_t> mem(raw.size() * 2), memBack(raw.size());
    size_t size = 0;
    // BMP rows arrive bottom-up; code the same row order in memory.
    std::vector<uint8_t> flipped(bmp.begin() + 1078, bmp.end());
    ASSERT_TRUE(compressImage(flipped, 512, 512, 8, 1, mem, &size, value, byQuality).ok());
    ASSERT_TRUE(decompressStream(std::span(mem).first(size), memBack).ok());
    // The streamed output must equal the in-memory decode exactly, not merely come close to the
    // photo.
    EXPECT_TRUE(std::equal(memBack.begin(), memBack.end(), back.begin() + 1078));
  }
}

TEST_F(StreamedFileTest, DamagedStreamedFilesFailCleanly) {
  const auto bmp = makeBmp(600, 300, 24, 4);
  writeFile(path("s.bmp"), bmp);
  ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("good"), 10.0f, true, kKindBmp, reporter_).ok());
  const auto good = test::readFile(path("good"));
  // Each entry overwrites one little-endian field of the good file, 1, 2 or 4 bytes wide. Offsets
  // past 112 fall in the directory: 16 is an entry's tile width and 48 its payload size, of entry
  // 0 or entry 1.
  struct Damage {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;  // bytes
  } damages[] = {
      {"magic", 0, 0x4D44, 2},
      {"kind CM", 2, 0x4D43, 2},
      {"kind 0", 2, 0, 2},
      {"height", 8, 301, 4},
      {"width", 12, 100000, 4},
      {"bands", 16, 1, 4},
      {"bit depth", 20, 16, 1},
      {"nominal width", 48, 128, 4},
      {"entry count", 88, 7, 4},
      {"header block offset", 72, 0xFFFFFF00u, 4},
      {"header block length", 76, 0xFFFF, 2},
      {"payload size", 112 + 48, 0x7FFFFFFF, 4},
      {"tile width", 112 + 16, 300, 4},
      {"payload size too small", 112 + 52 + 48, 10, 4},
  };
  for (const Damage& d : damages) {
    auto bad = good;
    if (d.width == 1) bad[d.offset] = static_cast<uint8_t>(d.value);
    if (d.width == 2) storeU16Le(bad.data() + d.offset, static_cast<uint16_t>(d.value));
    if (d.width == 4) storeU32Le(bad.data() + d.offset, d.value);
    writeFile(path("bad"), bad);
    EXPECT_FALSE(decompressFileStreamed(path("bad"), 0, path("out.bmp"), reporter_).ok()) << d.what;
    // A failed decompression must leave no partial output behind.
    EXPECT_FALSE(fs::exists(path("out.bmp"))) << d.what;
  }
  // Truncations cover an empty file, one byte short of the 112-byte header, the header with one
  // directory entry, half the file and one byte short of the whole.
  for (size_t len : {size_t{0}, size_t{111}, size_t{112 + 52}, good.size() / 2, good.size() - 1}) {
    writeFile(path("bad"), std::vector<uint8_t>(good.begin(), good.begin() + len));
    EXPECT_FALSE(decompressFileStreamed(path("bad"), 0, path("out.bmp"), reporter_).ok()) << len;
  }
  // Three files means neither loop left out.bmp behind.
  EXPECT_EQ(filesInDir(), 3u);  // source, good, bad
}

TEST_F(StreamedFileTest, UnreadableSourcesFailWithoutAnOutput) {
  EXPECT_FALSE(compressFileStreamed(path("missing.tif"), path("c"), 10.0f, true, kKindTiff, reporter_).ok());
  // These sources are refused before any output is created, as the checks below require.
  for (const char* name : {"refused_float.tif", "refused_16bit.tif", "refused_cmyk.tif"})
    EXPECT_FALSE(compressFileStreamed(test::dataPath(std::string("stripfile/") + name), path("c"), 10.0f, true, kKindTiff,
                                      reporter_)
                     .ok())
        << name;
  EXPECT_FALSE(fs::exists(path("c")));
  // Even the missing-source call left nothing in the directory.
  EXPECT_EQ(filesInDir(), 0u);
}

TEST_F(StreamedFileTest, ProgressCountsTileRows) {
  struct Counter : ProgressObserver {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    void progress(uint32_t done, uint32_t total) override { calls.emplace_back(done, total); }
  } counter;
  writeFile(path("s.bmp"), makeBmp(300, 800, 8, 2));
  ASSERT_TRUE(compressFileStreamed(path("s.bmp"), path("c"), 7.0f, true, kKindBmp, reporter_, &counter).ok());
  // 800 rows form three tile rows, with the last absorbing the 32-row remainder, and 300 columns
  // form one column. Progress is reported once per finished tile row as (done, total).
  EXPECT_EQ(counter.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

}  // namespace
}  // namespace vexlor
