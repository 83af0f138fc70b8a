// The in-memory codec: tiling and directory, lossless flag and per-band rates, the colour
// transform, round trips, rate behaviour on a real photo, and refusals of damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/bytes.h"
#include "codec/codec_engine.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

// Tests the in-memory codec from both ends. Synthetic sources (random noise, or a textured
// gradient) and a real greyscale photo go through compressImage. The compress helper then parses
// the returned stream into its header and every directory entry, so tests can check tiling, flags
// and payload bytes field by field before decompressing. Lossy tests measure PSNR against the
// source, and refusal tests check that failed calls leave the reported size untouched.
// DamagedStreamTest keeps one good lossless stream; each test copies it, changes bytes at fixed
// offsets, and decodes into a buffer prefilled with 0xAB so that bytes the decoder never wrote can
// be seen.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() & 0xFF);
  return v;
}

// A smooth image with a little texture, so lossy modes have something to trade.
std::vector<uint8_t> gradient(uint32_t w, uint32_t h, uint32_t bands) {
  // size_t{w} widens the product so w × h × bands cannot wrap in 32 bits. Each byte is x·3 + y·2 +
  // b·40 plus (x xor y) & 7, kept to its low 8 bits; for example x 5, y 2, b 1 gives 15 + 4 + 40 +
  // 7 = 66.
  std::vector<uint8_t> v(size_t{w} * h * bands);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t b = 0; b < bands; ++b)
        v[(size_t{y} * w + x) * bands + b] = static_cast<uint8_t>((x * 3 + y * 2 + b * 40 + ((x ^ y) & 7)) & 0xFF);
  return v;
}

// stream is cut to the encoded length; header and dir are decoded from that stream.
struct Compressed {
  std::vector<uint8_t> stream;
  StreamHeader header;
  std::vector<TileDirEntry> dir;
};

Compressed compress(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t bands, float value,
                    bool byQuality) {
  Compressed c;
  // The buffer is cut back to the size compressImage reports, so stream.size() is the exact
  // encoded length that the tiling test compares against header, directory and payloads.
  c.stream.resize(src.size() * 3 + 100000);
  size_t size = 0;
  // compressImage takes height before width, and bits per pixel as 8 per band.
  const Status s = compressImage(src, h, w, 8 * bands, bands, c.stream, &size, value, byQuality);
  EXPECT_TRUE(s.ok()) << s.message();
  c.stream.resize(size);
  c.header = StreamHeader::read(c.stream.data());
  // One directory entry is read for each of the header's entryCount.
  for (uint32_t i = 0; i < c.header.entryCount; ++i) c.dir.push_back(directoryEntry(c.stream, i));
  return c;
}

// Both vectors must have the same length, since b is indexed by a's size. A mean squared error of
// 1 gives 10·log10(65025) ≈ 48.1 dB; identical inputs give INFINITY instead of dividing by zero.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// The cases show the rule: tiles are 256 wide, and the last tile takes the remainder, so it is 256
// to 511 wide. For example 1000 = 256 + 256 + 488, and a side under 512 is a single tile.
struct TilingCase {
  uint32_t w, h, bands;
  uint32_t tileRows;
  std::vector<uint32_t> tileWidths;  // one per tile column
  std::vector<uint32_t> tileHeights;  // one per tile row
};

class TilingTest : public ::testing::TestWithParam<TilingCase> {};

TEST_P(TilingTest, DirectoryFollowsTheTilingRule) {
  const TilingCase& t = GetParam();
  const auto src = gradient(t.w, t.h, t.bands);
  const Compressed c = compress(src, t.w, t.h, t.bands, 10.0f, true);
  // A colour stream has three entries per tile, one per band; grey has one.
  const uint32_t perTile = t.bands == 3 ? 3 : 1;
  EXPECT_EQ(c.header.tileRows, t.tileRows);
  EXPECT_EQ(c.header.entriesPerRow, t.tileWidths.size() * perTile);
  EXPECT_EQ(c.header.entryCount, c.header.tileRows * c.header.entriesPerRow);
  EXPECT_EQ(c.header.colour, t.bands == 3 ? 1 : 0);
  EXPECT_EQ(c.header.pixelCount, uint64_t{t.w} * t.h);
  // Tile positions step by 256 only when there are several tiles; a single tile sits at 0, so its
  // nominal size never affects x or y.
  const uint32_t nominalW = t.tileWidths.size() > 1 ? 256 : t.tileWidths[0];
  const uint32_t nominalH = t.tileHeights.size() > 1 ? 256 : t.tileHeights[0];

  // total starts at the first payload, just past the header and the whole directory.
  size_t total = StreamHeader::kSize + TileDirEntry::kSize * c.dir.size();
  uint32_t offset = 0;
  for (uint32_t i = 0; i < c.dir.size(); ++i) {
    const TileDirEntry& e = c.dir[i];
    // Entries are stored row by row, entriesPerRow to a tile row.
    const uint32_t row = i / c.header.entriesPerRow;
    const uint32_t column = i % c.header.entriesPerRow;
    EXPECT_EQ(e.entryCount, c.header.entryCount);
    EXPECT_EQ(e.index, i);
    EXPECT_EQ(e.imageWidth, t.w);
    EXPECT_EQ(e.imageHeight, t.h);
    EXPECT_EQ(e.tileRow, row);
    EXPECT_EQ(e.column, column);
    EXPECT_EQ(e.tileWidth, t.tileWidths[column / perTile]);
    EXPECT_EQ(e.tileHeight, t.tileHeights[row]);
    EXPECT_EQ(e.x, (column / t.bands) * nominalW);
    EXPECT_EQ(e.y, row * nominalH);
    EXPECT_EQ(e.bitsPerPixel, 8 * t.bands);
    // Offsets count from the end of the directory. Each payload is preceded by two 0x55 bytes, so
    // payload sizes 100 and 80 give offsets 0 and 102.
    EXPECT_EQ(e.offset, offset);
    EXPECT_EQ(c.stream[total], 0x55);
    EXPECT_EQ(c.stream[total + 1], 0x55);
    offset += 2 + e.size;
    total += 2 + e.size;
  }
  // The stream must end exactly after the last payload.
  EXPECT_EQ(total, c.stream.size());

  std::vector<uint8_t> back(src.size());
  ASSERT_TRUE(decompressStream(c.stream, back).ok());
  EXPECT_EQ(back, src);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TilingTest,
    ::testing::Values(TilingCase{255, 1000, 1, 1, {255}, {1000}}, TilingCase{1000, 255, 1, 1, {1000}, {255}},
                      TilingCase{1000, 255, 3, 1, {1000}, {255}}, TilingCase{256, 256, 1, 1, {256}, {256}},
                      TilingCase{511, 511, 1, 1, {511}, {511}}, TilingCase{512, 512, 1, 2, {256, 256}, {256, 256}},
                      TilingCase{600, 300, 1, 1, {256, 344}, {300}},
                      TilingCase{1000, 257, 1, 1, {256, 256, 488}, {257}},
                      TilingCase{100, 100, 3, 1, {100}, {100}}, TilingCase{300, 600, 3, 2, {300}, {256, 344}}));

// Only quality exactly 10 or ratio exactly 1 is lossless. Nearby values such as 9.99 and 10.5 are
// lossy, and so is ratio 10, which would be lossless only as a quality.
TEST(CodecEngine, LosslessFlagOnlyForExactlyTenOrOne) {
  const auto src = gradient(20, 20, 1);
  struct Case {
    float value;
    bool byQuality;
    uint8_t lossy;
  } cases[] = {{10.0f, true, 0}, {9.99f, true, 1}, {10.5f, true, 1}, {1.0f, false, 0}, {1.5f, false, 1}, {10.0f, false, 1}};
  for (const auto& k : cases) {
    const Compressed c = compress(src, 20, 20, 1, k.value, k.byQuality);
    EXPECT_EQ(c.header.lossy, k.lossy) << k.value << (k.byQuality ? " quality" : " ratio");
  }
}

TEST(CodecEngine, ColourBandsGetTheirOwnRatesOnlyWhenLossy) {
  // Y gets a higher quality than the two differences (5 gives 6 against 3). By ratio, Y gets 0.4
  // times the request and the differences 4 times it.
  EXPECT_EQ(ColourModel::bandQuality(5, 0), 6);
  EXPECT_EQ(ColourModel::bandQuality(5, 1), 3);
  EXPECT_EQ(ColourModel::bandQuality(5, 2), 3);
  EXPECT_FLOAT_EQ(ColourModel::bandRatio(10.0f, 0), 4.0f);
  EXPECT_FLOAT_EQ(ColourModel::bandRatio(10.0f, 1), 40.0f);
  EXPECT_FLOAT_EQ(ColourModel::bandRatio(10.0f, 2), 40.0f);
  const int y[10] = {2, 2, 3, 4, 5, 6, 6, 7, 8, 9}, d[10] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
  for (int q = 0; q < 10; ++q) {
    EXPECT_EQ(ColourModel::bandQuality(q, 0), y[q]);
    EXPECT_EQ(ColourModel::bandQuality(q, 2), d[q]);
  }

  // The stop counter of each band payload (after the 2 × 2 raw LL5) shows the quality it was
  // coded at: a lossless request codes every band to the end of the schedule; quality 5 stops
  // Y after pass 114 (quality 6) and D1, D2 after pass 93 (quality 3).
  const auto src = noise(64 * 64 * 3, 7);
  // Skips the header, the directory, the entry's offset and its two 0x55 bytes, then reads the
  // little-endian u32 that starts 8 bytes into the payload.
  auto stopCounter = [](const Compressed& c, uint32_t entry) {
    const size_t payload = StreamHeader::kSize + c.dir.size() * TileDirEntry::kSize + c.dir[entry].offset + 2;
    return loadU32Le(c.stream.data() + payload + 8);
  };
  const Compressed lossless = compress(src, 64, 64, 3, 10.0f, true);
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(stopCounter(lossless, b), 1u);
  const Compressed lossy = compress(src, 64, 64, 3, 5.0f, true);
  // For lossy streams the counter is 135 minus the last pass: Y 135 − 114 = 21, and each
  // difference band 135 − 93 = 42.
  EXPECT_EQ(stopCounter(lossy, 0), 135u - 114u);
  EXPECT_EQ(stopCounter(lossy, 1), 135u - 93u);
  EXPECT_EQ(stopCounter(lossy, 2), 135u - 93u);
}

TEST(ColourModel, EveryPixelSurvivesTheTransform) {
  // All 2^24 triples are tried; FAIL() ends the test at the first pixel that does not come back.
  for (int c0 = 0; c0 < 256; ++c0)
    for (int c1 = 0; c1 < 256; ++c1)
      for (int c2 = 0; c2 < 256; ++c2) {
        int16_t y, d1, d2;
        ColourModel::forwardColour(c0, c1, c2, y, d1, d2);
        uint8_t b0, b1, b2;
        ColourModel::inverseColour(y, d1, d2, b0, b1, b2);
        if (b0 != c0 || b1 != c1 || b2 != c2) {
          FAIL() << c0 << "," << c1 << "," << c2;
        }
      }
}

// The row loop (vectorised where the processor allows) gives forwardColour's values on every
// length, so on its vector bodies and their tails.
TEST(ColourModel, RowsMatchThePixelTransform) {
  std::mt19937 rng(21);
  for (uint32_t cols = 1; cols <= 70; ++cols) {
    std::vector<uint8_t> src(3 * cols);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    // The first and last samples of each row are forced to the extremes, so every length from 1 to
    // 70 covers both of them.
    src[0] = 255;
    src[3 * cols - 1] = 0;
    std::vector<int16_t> y(cols), d1(cols), d2(cols);
    ColourModel::forwardColourRow(src.data(), cols, y.data(), d1.data(), d2.data());
    for (uint32_t j = 0; j < cols; ++j) {
      int16_t wy, w1, w2;
      ColourModel::forwardColour(src[3 * j], src[3 * j + 1], src[3 * j + 2], wy, w1, w2);
      ASSERT_EQ(y[j], wy) << cols << " at " << j;
      ASSERT_EQ(d1[j], w1) << cols << " at " << j;
      ASSERT_EQ(d2[j], w2) << cols << " at " << j;
    }
  }
}

TEST(ColourModel, InverseClampsEachResultFromTheUnclampedGreen) {
  uint8_t c0, c1, c2;
  // Y 0 with large differences: green goes negative, red and blue come from it before clamping.
  ColourModel::inverseColour(0, 200, 100, c0, c1, c2);
  EXPECT_EQ(c1, 0);    // -75 clamped
  EXPECT_EQ(c2, 125);  // 200 - 75
  EXPECT_EQ(c0, 25);   // 100 - 75
}

// Planes to pixel rows give, pixel by pixel, what inverseColour gives, for any 16-bit samples
// (a damaged stream decodes to any, and the extremes are where 16-bit arithmetic would go
// wrong), at widths below, at and around the eight or sixteen pixels taken at once, and leave
// the bytes between the rows as they were.
TEST(ColourModel, PlanesToPixelsFollowTheInverseForAnySamples) {
  std::mt19937 rng(9);
  for (uint32_t cols : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 63u, 64u, 65u, 255u}) {
    const uint32_t rows = 3;
    std::vector<int16_t> planes(3 * size_t{cols} * rows);
    for (auto& v : planes) {
      const uint32_t r = rng();
      // About a quarter of the samples are ±32767/−32768, about three-eighths lie in −300..299,
      // and the rest are the top 16 bits of r, cast to int16_t.
      v = static_cast<int16_t>((r & 3) == 0 ? ((r & 4) != 0 ? 32767 : -32768) : (r & 8) != 0 ? (r >> 16) % 600 - 300 : r >> 16);
    }
    // Each row is five bytes wider than its pixels; those gap bytes keep 0xA5 and must still
    // match.
    const size_t stride = 3 * size_t{cols} + 5;
    std::vector<uint8_t> out(stride * rows, 0xA5), expected = out;
    const size_t n = size_t{cols} * rows;
    for (size_t i = 0; i < n; ++i) {
      // The planes are three blocks of n samples each; pixel i lies in row i / cols, column i %
      // cols.
      uint8_t* px = &expected[i / cols * stride + 3 * (i % cols)];
      ColourModel::inverseColour(planes[i], planes[n + i], planes[2 * n + i], px[0], px[1], px[2]);
    }
    ColourModel::fromPlanes(planes.data(), cols, rows, cols, rows, true, out.data(), stride);
    EXPECT_EQ(out, expected) << cols << " columns";
    // The loop for any x86-64, which fromPlanes leaves to the rows' ends where it has wider ones.
    std::vector<uint8_t> narrow(stride * rows, 0xA5);
    for (uint32_t r = 0; r < rows; ++r) {
      const int16_t* in = planes.data() + size_t{r} * cols;
      // Each row's three plane pointers are n samples apart, and its output starts at r × stride.
      ColourModel::colourRow(in, in + n, in + 2 * n, cols, narrow.data() + r * stride);
    }
    EXPECT_EQ(narrow, expected) << cols << " columns, narrow";
  }
}

TEST(CodecEngine, LosslessRoundTripsOfNoiseAtOddSizes) {
  for (uint32_t bands : {1u, 3u}) {
    // The sizes include one-pixel-wide and one-pixel-high images and sides just past a tile
    // multiple (257, 513). The seed depends on the size, so each image differs.
    for (auto [w, h] : {std::pair{4u, 1u}, {1u, 7u}, {260u, 300u}, {513u, 257u}, {257u, 768u}}) {
      const auto src = noise(size_t{w} * h * bands, w * 31 + h);
      const Compressed c = compress(src, w, h, bands, 10.0f, true);
      std::vector<uint8_t> back(src.size());
      ASSERT_TRUE(decompressStream(c.stream, back).ok());
      EXPECT_EQ(back, src) << w << "x" << h << "x" << bands;
    }
  }
}

std::vector<uint8_t> photoGrey() {
  auto raw = test::readFile(test::dataPath("vectors/camera-512x512-grey.raw"));
  return raw;
}

TEST(CodecEngine, PsnrRisesWithQualityAndFallsWithRatio) {
  const auto src = photoGrey();
  // last starts at 0 so that the first quality always passes; the ratio loop starts at INFINITY
  // for the same reason.
  double last = 0;
  for (float q : {1.0f, 3.0f, 5.0f, 7.0f, 9.0f}) {
    const Compressed c = compress(src, 512, 512, 1, q, true);
    std::vector<uint8_t> back(src.size());
    ASSERT_TRUE(decompressStream(c.stream, back).ok());
    const double p = psnr(src, back);
    EXPECT_GT(p, last) << "quality " << q;
    last = p;
  }
  last = INFINITY;
  for (float r : {2.0f, 4.0f, 8.0f, 16.0f, 32.0f}) {
    const Compressed c = compress(src, 512, 512, 1, r, false);
    std::vector<uint8_t> back(src.size());
    ASSERT_TRUE(decompressStream(c.stream, back).ok());
    const double p = psnr(src, back);
    EXPECT_LT(p, last) << "ratio " << r;
    last = p;
    // Each band's coded bytes stay close to its budget of samples / ratio.
    const double budget = src.size() / r;
    EXPECT_LT(c.stream.size(), budget * 1.1 + 1000) << "ratio " << r;
    EXPECT_GT(c.stream.size(), budget * 0.8) << "ratio " << r;
  }
}

TEST(CodecEngine, RefusesWhatItCannotCode) {
  std::vector<uint8_t> src(64 * 64 * 4), dst(100000);
  size_t size = 12345;
  // In order: 16 bits over 2 bands, 8 bits over 3 bands, zero height, zero width, ratio 0,
  // negative ratio, NaN quality, infinite ratio.
  EXPECT_FALSE(compressImage(src, 64, 64, 16, 2, dst, &size, 5, true).ok());
  EXPECT_FALSE(compressImage(src, 64, 64, 8, 3, dst, &size, 5, true).ok());
  EXPECT_FALSE(compressImage(src, 0, 64, 8, 1, dst, &size, 5, true).ok());
  EXPECT_FALSE(compressImage(src, 64, 0, 8, 1, dst, &size, 5, true).ok());
  EXPECT_FALSE(compressImage(src, 64, 64, 8, 1, dst, &size, 0.0f, false).ok());
  EXPECT_FALSE(compressImage(src, 64, 64, 8, 1, dst, &size, -3.0f, false).ok());
  EXPECT_FALSE(compressImage(src, 64, 64, 8, 1, dst, &size, NAN, true).ok());
  EXPECT_FALSE(compressImage(src, 64, 64, 8, 1, dst, &size, INFINITY, false).ok());
  // A source shorter than the image it claims.
  EXPECT_FALSE(compressImage(std::span(src).first(64 * 63), 64, 64, 8, 1, dst, &size, 5, true).ok());
  // No refusal writes the size.
  EXPECT_EQ(size, 12345u);
}

TEST(CodecEngine, DestinationTooSmallFailsWithoutReportingASize) {
  const auto src = noise(300 * 300, 3);
  std::vector<uint8_t> full(src.size() * 3);
  size_t fullSize = 0;
  ASSERT_TRUE(compressImage(src, 300, 300, 8, 1, full, &fullSize, 10, true).ok());
  // Capacities run from none up to one byte short of the full stream; each must fail with
  // kTooSmall and leave size alone.
  for (size_t cap : {size_t{0}, size_t{35}, size_t{36 + 52}, fullSize / 2, fullSize - 1}) {
    std::vector<uint8_t> dst(cap);
    size_t size = 777;
    const Status s = compressImage(src, 300, 300, 8, 1, dst, &size, 10, true);
    EXPECT_EQ(s.code(), StatusCode::kTooSmall) << cap;
    EXPECT_EQ(size, 777u);
  }
  // A destination exactly the stream's size is enough.
  std::vector<uint8_t> exact(fullSize);
  size_t size = 0;
  EXPECT_TRUE(compressImage(src, 300, 300, 8, 1, exact, &size, 10, true).ok());
  EXPECT_EQ(size, fullSize);
}

class DamagedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With 256-pixel tiles this is 4 columns by 2 rows, 8 directory entries.
    src_ = gradient(1024, 512, 1);  // 4 × 2 tiles
    good_ = compress(src_, 1024, 512, 1, 10.0f, true);
  }
  Status decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out = nullptr) {
    std::vector<uint8_t> local(src_.size(), 0xAB);
    if (!out) out = &local;
    // The 0xAB fill shows which bytes the decoder wrote; the local buffer is used when the caller
    // does not look at the output.
    out->assign(src_.size(), 0xAB);
    return decompressStream(stream, *out);
  }
  std::vector<uint8_t> src_;
  Compressed good_;
};

TEST_F(DamagedStreamTest, BadMarkerIsRefusedAndOutputUntouched) {
  auto s = good_.stream;
  s[12] = 0x54;
  std::vector<uint8_t> out;
  // The stream is refused before any tile is written: the whole output still holds the fill.
  EXPECT_EQ(decode(s, &out).code(), StatusCode::kCorrupt);
  EXPECT_EQ(out, std::vector<uint8_t>(src_.size(), 0xAB));
}

TEST_F(DamagedStreamTest, EntryCountLimitIsOneHundredThousand) {
  auto s = good_.stream;
  // Offset 32 holds the header's entry count. 100000 passes the limit but then fails elsewhere,
  // since it is not rows × columns.
  storeU32Le(s.data() + 32, 100001);
  EXPECT_STREQ(decode(s).message(), "too many tile entries");
  storeU32Le(s.data() + 32, 100000);
  const Status st = decode(s);
  EXPECT_FALSE(st.ok());
  EXPECT_STRNE(st.message(), "too many tile entries");
}

TEST_F(DamagedStreamTest, BadFifthRecordLeavesTheFirstFourTilesWritten) {
  auto s = good_.stream;
  // Entry 4 is the first tile of the second tile row. Its first byte replaces the 0x55 that leads
  // its payload.
  const size_t fifth = StreamHeader::kSize + 8 * TileDirEntry::kSize + good_.dir[4].offset;
  s[fifth] = 'X';
  std::vector<uint8_t> out;
  EXPECT_EQ(decode(s, &out).code(), StatusCode::kCorrupt);
  // Tiles decode in directory order, so the four tiles of rows 0 to 255 are already written, and
  // row 256 still holds the fill.
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 1024; ++x) ASSERT_EQ(out[y * 1024 + x], src_[y * 1024 + x]);
  EXPECT_EQ(out[256 * 1024], 0xAB);
}

TEST_F(DamagedStreamTest, TruncatedStreamsAreRefused) {
  // The lengths are: empty, inside the header, the header alone, one byte short of the eight-entry
  // directory, half the stream, and one byte short of it.
  for (size_t len : {size_t{0}, size_t{20}, size_t{36}, size_t{36 + 52 * 8 - 1}, good_.stream.size() / 2,
                     good_.stream.size() - 1}) {
    std::vector<uint8_t> s(good_.stream.begin(), good_.stream.begin() + len);
    EXPECT_FALSE(decode(s).ok()) << len;
  }
}

TEST_F(DamagedStreamTest, DirectoriesThatLieAreRefused) {
  struct Lie {
    const char* what;
    // Header fields sit at 8, 16 and 32. Entry k's fields sit at 36 + 52·k plus 12 (image width),
    // 16 (tile width), 20 (tile height) or 48 (payload size).
    size_t offset;  // of a u32 field
    uint32_t value;
  } lies[] = {
      {"entry count not rows × columns", 32, 7},
      {"tile rows", 16, 3},
      {"bands of a grey stream", 8, 3},
      {"first entry's image width", 36 + 12, 2048},
      {"tile wider than the image", 36 + 16, 4096},
      {"tile taller than the image", 36 + 20, 9999},
      {"zero tile width", 36 + 52 * 3 + 16, 0},
      {"payload size past the stream", 36 + 52 * 7 + 48, 0x7FFFFFFF},
      {"payload size shorter than the payload", 36 + 52 * 2 + 48, 40},
  };
  for (const Lie& l : lies) {
    auto s = good_.stream;
    storeU32Le(s.data() + l.offset, l.value);
    EXPECT_FALSE(decode(s).ok()) << l.what;
  }
}

// Tiles that cover the image write every byte of the output, which is then not cleared first;
// a header taller than its tiles leaves rows no tile writes, and those come out as zeros, not
// as whatever the buffer held.
TEST_F(DamagedStreamTest, RowsNoTileCoversComeOutAsZeros) {
  auto s = good_.stream;
  // The 88 rows past 512 have no tile, so 88 × 1024 zero bytes are expected.
  storeU32Le(s.data() + 0, 600);  // the header's height; the tiles end at row 512
  std::vector<uint8_t> out(1024 * 600, 0xAB);
  ASSERT_TRUE(decompressStream(s, out).ok());
  EXPECT_TRUE(std::equal(src_.begin(), src_.end(), out.begin()));
  EXPECT_EQ(std::count(out.begin() + 1024 * 512, out.end(), 0), 1024 * 88);
}

TEST_F(DamagedStreamTest, OutputSmallerThanTheImageIsRefused) {
  // One byte short of the image is enough to refuse it.
  std::vector<uint8_t> out(src_.size() - 1);
  EXPECT_EQ(decompressStream(good_.stream, out).code(), StatusCode::kTooSmall);
}

}  // namespace
}  // namespace vexlor
