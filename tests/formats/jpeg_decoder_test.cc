// The baseline JPEG decoder against libjpeg's own decoding of files that cjpeg wrote, and
// against broken and unsupported files that must be refused cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/jpeg_decoder.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  std::vector<uint8_t> bytes = test::readFile(test::dataPath("formats/jpeg/" + name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// libjpeg's decoding without colour conversion: Y (and Cb, Cr, offset by 128) per pixel, top
// row first. Chroma is repeated, not interpolated, as our decoder does.
struct YccImage {
  uint32_t width = 0, height = 0;
  int components = 0;
  std::vector<uint8_t> samples;
};

YccImage libjpegYcc(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);  // fixtures are valid: libjpeg's failure exit is fine here
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  YccImage out;
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.components = cinfo.output_components;
  const size_t rowBytes = size_t{out.width} * static_cast<size_t>(out.components);
  out.samples.resize(rowBytes * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.samples.data() + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The component's colour formula (not JFIF's), as blue, green, red.
std::array<uint8_t, 3> systemColour(int y, int cb, int cr) {
  return {clampByte((256 * y + 411 * cb - 29 * cr) >> 8), clampByte((256 * y - 159 * cb - 220 * cr) >> 8),
          clampByte((256 * y + 18 * cb + 367 * cr) >> 8)};
}

// What one libjpeg sample allows ours to be. The two integer IDCTs round differently, by at
// most one. Where libjpeg clamped a sample to 0 or 255 the true value lies anywhere beyond,
// and ours, which keeps samples from −256 to 255 (+128 for Y) until the colour formula,
// may be anywhere there.
struct SampleRange {
  int lo, hi;
};
SampleRange sampleRange(uint8_t s, int offset) {
  const int v = int{s} - offset;
  if (s == 0) return {-256 + 128 - offset, v + 1};
  if (s == 255) return {v - 1, 255 + 128 - offset};
  return {v - 1, v + 1};
}

// The range of each channel of the formula over the three sample ranges (each channel is
// monotonic in each sample).
std::array<std::array<uint8_t, 3>, 2> colourRange(SampleRange y, SampleRange cb, SampleRange cr) {
  const std::array<uint8_t, 3> lo = {systemColour(y.lo, cb.lo, cr.hi)[0], systemColour(y.lo, cb.hi, cr.hi)[1],
                                     systemColour(y.lo, cb.lo, cr.lo)[2]};
  const std::array<uint8_t, 3> hi = {systemColour(y.hi, cb.hi, cr.lo)[0], systemColour(y.hi, cb.lo, cr.lo)[1],
                                     systemColour(y.hi, cb.hi, cr.hi)[2]};
  return {lo, hi};
}

const uint8_t* rowOf(const DecodedJpeg& img, uint32_t y) {
  return img.pixels.data() + size_t{img.height - 1 - y} * img.stride;
}

// ---------------------------------------------------------------------------------------------
// Valid files: our pixels against libjpeg's YCbCr samples put through the system's formula.

struct OracleCase {
  const char* file;
  uint32_t width, height;
};

class JpegOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(JpegOracleTest, MatchesLibjpegSamplesThroughTheSystemFormula) {
  const OracleCase& c = GetParam();
  const std::vector<uint8_t> file = fixture(c.file);
  DecodedJpeg img;
  const Status status = decodeJpegFile(file, img);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(img.width, c.width);
  ASSERT_EQ(img.height, c.height);
  EXPECT_EQ(img.bitCount, 24u);
  ASSERT_EQ(img.stride, (c.width * 24 + 31) / 32 * 4);
  ASSERT_EQ(img.pixels.size(), size_t{img.stride} * img.height);

  const YccImage ref = libjpegYcc(file);
  ASSERT_EQ(ref.width, c.width);
  ASSERT_EQ(ref.height, c.height);
  int worst = 0;  // among pixels whose samples libjpeg did not clamp
  for (uint32_t y = 0; y < c.height; ++y) {
    const uint8_t* row = rowOf(img, y);
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint8_t* s = ref.samples.data() + (size_t{y} * c.width + x) * static_cast<size_t>(ref.components);
      const bool grey = ref.components == 1;
      const uint8_t cb = grey ? 128 : s[1], cr = grey ? 128 : s[2];
      const auto [lo, hi] = grey ? colourRange(sampleRange(s[0], 0), {0, 0}, {0, 0})
                                 : colourRange(sampleRange(s[0], 0), sampleRange(cb, 128), sampleRange(cr, 128));
      const std::array<uint8_t, 3> want = systemColour(s[0], cb - 128, cr - 128);
      const bool clamped = s[0] == 0 || s[0] == 255 || cb == 0 || cb == 255 || cr == 0 || cr == 255;
      for (size_t k = 0; k < 3; ++k) {
        const uint8_t got = row[3 * x + k];
        ASSERT_TRUE(got >= lo[k] && got <= hi[k])
            << "pixel " << x << "," << y << " channel " << k << ": " << int{got} << " not in " << int{lo[k]} << ".."
            << int{hi[k]} << " (libjpeg samples " << int{s[0]} << " " << int{cb} << " " << int{cr} << ")";
        if (!clamped) worst = std::max(worst, std::abs(int{got} - int{want[k]}));
      }
      if (grey) {
        EXPECT_EQ(row[3 * x], row[3 * x + 1]);
        EXPECT_EQ(row[3 * x], row[3 * x + 2]);
      }
    }
    for (uint32_t p = 3 * c.width; p < img.stride; ++p) ASSERT_EQ(row[p], 0) << "pad byte of row " << y;
  }
  // Rounding differences of one in Y and in Cr add up to at most 3 in red or blue.
  EXPECT_LE(worst, 3);
  RecordProperty("worst_difference", worst);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegOracleTest,
    ::testing::Values(OracleCase{"astronaut-64x48-444.jpg", 64, 48}, OracleCase{"astronaut-61x45-422.jpg", 61, 45},
                      OracleCase{"coffee-77x53-420.jpg", 77, 53}, OracleCase{"chelsea-17x17-420.jpg", 17, 17},
                      OracleCase{"chelsea-45x37-411.jpg", 45, 37}, OracleCase{"coffee-40x38-440.jpg", 40, 38},
                      OracleCase{"astronaut-50x41-mixed.jpg", 50, 41},
                      OracleCase{"coffee-35x30-chroma-larger.jpg", 35, 30},
                      OracleCase{"chelsea-48x32-q100.jpg", 48, 32}, OracleCase{"coffee-57x43-q8.jpg", 57, 43},
                      OracleCase{"astronaut-59x47-optimized.jpg", 59, 47},
                      OracleCase{"camera-41x29-grey.jpg", 41, 29}, OracleCase{"camera-17x17-grey.jpg", 17, 17},
                      // One component declaring 2 × 2 sampling: still one block per MCU.
                      OracleCase{"camera-33x21-grey-2x2.jpg", 33, 21},
                      // Two files with restart intervals, one after the other in this process.
                      OracleCase{"coffee-70x50-restart-3mcu.jpg", 70, 50},
                      OracleCase{"astronaut-60x44-restart-row.jpg", 60, 44},
                      // Three quantisation tables in one DQT segment, four Huffman tables in one
                      // DHT segment; and both DC tables in one DHT segment of 60 bytes.
                      OracleCase{"coffee-77x53-420-one-dht-dqt.jpg", 77, 53},
                      OracleCase{"coffee-77x53-420-dc-tables-together.jpg", 77, 53},
                      // Read by libjpeg as coefficients: 16-bit quantisation tables (extended),
                      // progressive, arithmetic-coded, one component per scan.
                      OracleCase{"coffee-57x43-q5-extended.jpg", 57, 43},
                      OracleCase{"coffee-64x48-progressive.jpg", 64, 48},
                      OracleCase{"coffee-64x48-arithmetic.jpg", 64, 48},
                      OracleCase{"coffee-64x48-three-scans.jpg", 64, 48}),
    [](const ::testing::TestParamInfo<OracleCase>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.size() - 4);
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(JpegDecoder, DecodesTheSameFileTwiceIdentically) {
  const std::vector<uint8_t> file = fixture("coffee-70x50-restart-3mcu.jpg");
  DecodedJpeg first, second;
  ASSERT_TRUE(decodeJpegFile(file, first).ok());
  ASSERT_TRUE(decodeJpegFile(fixture("astronaut-60x44-restart-row.jpg"), second).ok());
  ASSERT_TRUE(decodeJpegFile(file, second).ok());
  EXPECT_EQ(first.pixels, second.pixels);
}

// ---------------------------------------------------------------------------------------------
// Hand-built files: exact values through the DC path and the colour formula, and entropy data
// that breaks the rules.

class BitWriter {
 public:
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1));
      if (++n_ == 8) flush();
    }
  }
  // Pads the last byte with 1 bits, as encoders do.
  std::vector<uint8_t> finish() {
    while (n_ != 0) put(1, 1);
    return bytes_;
  }

 private:
  void flush() {
    bytes_.push_back(acc_);
    if (acc_ == 0xFF) bytes_.push_back(0x00);
    acc_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint8_t acc_ = 0;
  int n_ = 0;
};

void segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
  out.push_back(static_cast<uint8_t>(body.size() + 2));
  out.insert(out.end(), body.begin(), body.end());
}

// DC table: sizes 0..11 as 4-bit codes 0000..1011. AC table: the given symbols as 8-bit codes
// 0, 1, 2, ... in order.
constexpr uint8_t kAcSymbols[] = {0x00, 0xF0, 0x01, 0x02, 0x11, 0xE1, 0xF1};
uint32_t acCode(uint8_t symbol) {
  for (uint32_t i = 0; i < sizeof kAcSymbols; ++i)
    if (kAcSymbols[i] == symbol) return i;
  ADD_FAILURE() << "no code for AC symbol " << int{symbol};
  return 0;
}

// A baseline file of `components` components (1 × 1 sampling, quantisers all 1) whose entropy
// data is `entropy`.
std::vector<uint8_t> handBuilt(int components, uint16_t width, uint16_t height, const std::vector<uint8_t>& entropy) {
  std::vector<uint8_t> f = {0xFF, 0xD8};
  std::vector<uint8_t> dqt = {0x00};
  dqt.insert(dqt.end(), 64, 1);
  segment(f, 0xDB, dqt);
  std::vector<uint8_t> sof = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                              static_cast<uint8_t>(components)};
  for (int i = 0; i < components; ++i) sof.insert(sof.end(), {static_cast<uint8_t>(i + 1), 0x11, 0});
  segment(f, 0xC0, sof);
  std::vector<uint8_t> dht = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint8_t s = 0; s < 12; ++s) dht.push_back(s);
  dht.push_back(0x10);
  for (int len = 1; len <= 16; ++len) dht.push_back(len == 8 ? sizeof kAcSymbols : 0);
  dht.insert(dht.end(), std::begin(kAcSymbols), std::end(kAcSymbols));
  segment(f, 0xC4, dht);
  std::vector<uint8_t> sos = {static_cast<uint8_t>(components)};
  for (int i = 0; i < components; ++i) sos.insert(sos.end(), {static_cast<uint8_t>(i + 1), 0x00});
  sos.insert(sos.end(), {0, 63, 0});
  segment(f, 0xDA, sos);
  f.insert(f.end(), entropy.begin(), entropy.end());
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// Writes a DC difference with the hand-built DC table.
void putDc(BitWriter& w, int diff) {
  int size = 0;
  for (int m = diff < 0 ? -diff : diff; m != 0; m >>= 1) ++size;
  w.put(static_cast<uint32_t>(size), 4);
  if (size) w.put(static_cast<uint32_t>(diff < 0 ? diff + (1 << size) - 1 : diff), size);
}

TEST(JpegDecoder, FlatBlocksGiveTheSystemColoursNotJfifOnes) {
  // DC differences of 8 × d give samples of exactly d: Y 0 (→ 128), Cb −60, Cr 80 in both
  // MCUs of a 13-pixel row (the second MCU repeats the predictions).
  BitWriter w;
  for (int diff : {0, -480, 640, 0, 0, 0}) {
    putDc(w, diff);
    w.put(acCode(0x00), 8);
  }
  DecodedJpeg img;
  const Status status = decodeJpegFile(handBuilt(3, 13, 8, w.finish()), img);
  ASSERT_TRUE(status.ok()) << status.message();
  // blue (32768 − 24660 − 2320) >> 8, green (32768 + 9540 − 17600) >> 8, red (32768 − 1080 + 29360) >> 8.
  // JFIF's coefficients would give red 240 and green 92 (and blue 22).
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 13; ++x) {
      const uint8_t* px = rowOf(img, y) + 3 * x;
      ASSERT_EQ(px[0], 22) << x << "," << y;
      ASSERT_EQ(px[1], 96) << x << "," << y;
      ASSERT_EQ(px[2], 238) << x << "," << y;
    }
}

TEST(JpegDecoder, GreyscaleIsYOnAllThreeChannelsClamped) {
  BitWriter w;
  for (int diff : {1200, -2000, -400}) {  // samples 150, −100, −150 → Y 278, 28, −22
    putDc(w, diff);
    w.put(acCode(0x00), 8);
  }
  DecodedJpeg img;
  ASSERT_TRUE(decodeJpegFile(handBuilt(1, 24, 8, w.finish()), img).ok());
  const uint8_t* px = rowOf(img, 0);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3 * 8], 28);
  EXPECT_EQ(px[3 * 8 + 1], 28);
  EXPECT_EQ(px[3 * 16 + 2], 0);
}

TEST(JpegDecoder, RefusesBrokenEntropyData) {
  struct Case {
    const char* what;
    std::vector<uint8_t> entropy;
    uint16_t width;
  };
  std::vector<Case> cases;
  {
    BitWriter w;  // three ZRLs reach k = 49; a run of 15 then passes 63
    putDc(w, 0);
    for (int i = 0; i < 3; ++i) w.put(acCode(0xF0), 8);
    w.put(acCode(0xF1), 8);
    w.put(1, 1);
    w.put(acCode(0x00), 8);
    cases.push_back({"AC run past coefficient 63", w.finish(), 8});
  }
  {
    BitWriter w;  // a fourth ZRL would pass 63
    putDc(w, 0);
    for (int i = 0; i < 4; ++i) w.put(acCode(0xF0), 8);
    cases.push_back({"ZRL past coefficient 63", w.finish(), 8});
  }
  {
    BitWriter w;  // 1111 is no DC code; nor is any longer all-ones prefix
    w.put(0xFFFF, 16);
    w.put(0xFFFF, 16);
    cases.push_back({"Huffman code that does not exist", w.finish(), 8});
  }
  {
    BitWriter w;  // two blocks announced, one coded
    putDc(w, 5);
    w.put(acCode(0x00), 8);
    cases.push_back({"data that ends early", w.finish(), 16});
  }
  for (const Case& c : cases) {
    DecodedJpeg img;
    const Status status = decodeJpegFile(handBuilt(1, c.width, 8, c.entropy), img);
    EXPECT_EQ(status.code(), StatusCode::kCorrupt) << c.what;
    EXPECT_TRUE(img.pixels.empty()) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Files that are refused whole, and valid files changed in one place.

// Progressive and arithmetic-coded twins (the same crop and options, other entropy coding),
// a sequential file in three scans and a baseline file whose frame says extended all hold the
// baseline file's coefficients: they give its pixels, whatever the subsampling.
TEST(JpegDecoder, NonBaselineFilesGiveTheirBaselineTwinsPixels) {
  struct Twin {
    std::string baseline, other;
  };
  std::vector<Twin> twins;
  for (const char* name : {"astronaut-64x48-444", "astronaut-61x45-422", "coffee-77x53-420", "chelsea-17x17-420",
                           "chelsea-45x37-411", "coffee-40x38-440", "astronaut-50x41-mixed",
                           "coffee-35x30-chroma-larger", "camera-41x29-grey", "camera-33x21-grey-2x2",
                           "coffee-70x50-restart-3mcu", "coffee-64x48"})
    twins.push_back({std::string(name) + ".jpg", std::string(name) + "-progressive.jpg"});
  for (const char* name : {"astronaut-64x48-444", "coffee-77x53-420", "camera-41x29-grey", "coffee-64x48"})
    twins.push_back({std::string(name) + ".jpg", std::string(name) + "-arithmetic.jpg"});
  twins.push_back({"coffee-64x48.jpg", "coffee-64x48-three-scans.jpg"});
  for (const Twin& t : twins) {
    DecodedJpeg want, got;
    ASSERT_TRUE(decodeJpegFile(fixture(t.baseline), want).ok()) << t.baseline;
    const Status status = decodeJpegFile(fixture(t.other), got);
    ASSERT_TRUE(status.ok()) << t.other << ": " << status.message();
    EXPECT_EQ(got.width, want.width) << t.other;
    EXPECT_EQ(got.height, want.height) << t.other;
    EXPECT_TRUE(got.pixels == want.pixels) << t.other;
  }
  std::vector<uint8_t> extended = fixture("coffee-77x53-420.jpg");
  size_t sof = 2;
  while (extended[sof + 1] != 0xC0) sof += 2 + loadU16Be(&extended[sof + 2]);
  extended[sof + 1] = 0xC1;
  DecodedJpeg want, got;
  ASSERT_TRUE(decodeJpegFile(fixture("coffee-77x53-420.jpg"), want).ok());
  ASSERT_TRUE(decodeJpegFile(extended, got).ok());
  EXPECT_TRUE(got.pixels == want.pixels);
}

// ImageMagick writes CMYK as an Adobe YCCK file; libjpeg's djpeg turned it into the RGB beside it.
TEST(JpegDecoder, CmykFromImageMagickDecodesToLibjpegsRgb) {
  DecodedJpeg img;
  const Status status = decodeJpegFile(fixture("coffee-37x29-cmyk.jpg"), img);
  ASSERT_TRUE(status.ok()) << status.message();
  const std::vector<uint8_t> ppm = fixture("coffee-37x29-cmyk.ppm");
  const std::string head = "P6\n37 29\n255\n";
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  ASSERT_EQ(img.width, 37u);
  ASSERT_EQ(img.height, 29u);
  int worst = 0;
  for (uint32_t y = 0; y < 29; ++y)
    for (uint32_t x = 0; x < 37; ++x)
      for (size_t c = 0; c < 3; ++c) {
        const int want = ppm[head.size() + (size_t{y} * 37 + x) * 3 + c];
        const int got = rowOf(img, y)[3 * x + 2 - c];
        worst = std::max(worst, std::abs(got - want));
      }
  EXPECT_LE(worst, 1);
}

// What libjpeg says about a file goes to the reporter under "JPEG Error"; nothing is printed.
TEST(JpegDecoder, LibraryMessagesGoToTheReporter) {
  const std::vector<uint8_t> progressive = fixture("coffee-64x48-progressive.jpg");
  std::vector<uint8_t> twelveBit = fixture("coffee-64x48-progressive.jpg");
  size_t sof = 2;
  while (twelveBit[sof + 1] != 0xC2) sof += 2 + loadU16Be(&twelveBit[sof + 2]);
  twelveBit[sof + 4] = 12;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"progressive file cut short", std::vector<uint8_t>(progressive.begin(), progressive.begin() + 600),
       StatusCode::kCorrupt, "Premature end of JPEG file"},
      {"12-bit samples", twelveBit, StatusCode::kUnsupported, "Unsupported JPEG data precision 12"},
  };
  for (const Case& c : cases) {
    CaptureReporter reporter;
    DecodedJpeg img;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Status status = decodeJpegFile(c.file, img, kDefaultLimits, &reporter);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.code(), c.code) << c.what << ": " << status.message();
    EXPECT_TRUE(img.pixels.empty()) << c.what;
    EXPECT_EQ(out + err, "") << c.what;
    ASSERT_EQ(reporter.boxes.size(), 1u) << c.what;
    EXPECT_EQ(reporter.boxes[0].caption, "JPEG Error") << c.what;
    EXPECT_EQ(reporter.boxes[0].text, c.message) << c.what;
  }
}

TEST(JpegDecoder, RefusesEveryTruncation) {
  for (const char* name : {"coffee-70x50-restart-3mcu.jpg", "camera-17x17-grey.jpg", "coffee-64x48-progressive.jpg",
                           "camera-41x29-grey-arithmetic.jpg"}) {
    const std::vector<uint8_t> file = fixture(name);
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    ASSERT_EQ(file[file.size() - 1], 0xD9);
    // Everything short of the EOI marker loses coded bits, header bytes or both.
    for (size_t n = 0; n + 2 < file.size(); ++n) {
      DecodedJpeg img;
      const Status status = decodeJpegFile(std::span(file.data(), n), img);
      ASSERT_FALSE(status.ok()) << name << " cut to " << n << " bytes";
      ASSERT_TRUE(img.pixels.empty());
    }
  }
}

// Offset of the first segment with this marker (of its 0xFF byte).
size_t findSegment(const std::vector<uint8_t>& f, uint8_t marker) {
  size_t pos = 2;
  while (pos + 4 <= f.size()) {
    while (f[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (f[pos + 1] == marker) return pos;
    if (f[pos + 1] == 0xDA) break;
    pos += 2 + loadU16Be(&f[pos + 2]);
  }
  ADD_FAILURE() << "no marker " << int{marker};
  return 0;
}

struct Mutation {
  const char* what;
  void (*apply)(std::vector<uint8_t>&);
  StatusCode code;
};

// Applied to coffee-70x50-restart-3mcu.jpg: 4:2:0, tables DQT 0, 1 and DHT 00, 10, 01, 11.
const Mutation kMutations[] = {
    {"no SOI", [](std::vector<uint8_t>& f) { f[1] = 0xD9; }, StatusCode::kCorrupt},
    {"EOI before the scan", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 1] = 0xD9; }, StatusCode::kCorrupt},
    {"segment length past the end",
     [](std::vector<uint8_t>& f) {
       const size_t p = findSegment(f, 0xE0);
       f[p + 2] = 0xFF;
     },
     StatusCode::kCorrupt},
    {"segment length below 2", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xE0) + 3] = 1; }, StatusCode::kCorrupt},
    {"12-bit samples", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 4] = 12; }, StatusCode::kUnsupported},

    {"lossless frame", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 1] = 0xC3; }, StatusCode::kUnsupported},
    {"height 0",
     [](std::vector<uint8_t>& f) {
       const size_t p = findSegment(f, 0xC0);
       f[p + 5] = f[p + 6] = 0;
     },
     StatusCode::kCorrupt},
    {"width 0",
     [](std::vector<uint8_t>& f) {
       const size_t p = findSegment(f, 0xC0);
       f[p + 7] = f[p + 8] = 0;
     },
     StatusCode::kCorrupt},
    {"sampling factor 0", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 11] = 0x20; }, StatusCode::kCorrupt},
    {"non-integer sampling ratio",
     [](std::vector<uint8_t>& f) {
       const size_t p = findSegment(f, 0xC0);
       f[p + 11] = 0x31;  // Y 3 × 1 over Cb 2 × 1
       f[p + 14] = 0x21;
     },
     StatusCode::kCorrupt},
    {"more than 4 blocks in a component", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 11] = 0x42; },
     StatusCode::kCorrupt},
    {"frame names quantisation table 4", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 12] = 4; },
     StatusCode::kCorrupt},
    {"frame names an undefined quantisation table", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 12] = 3; },
     StatusCode::kCorrupt},
    {"two components", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC0) + 9] = 2; }, StatusCode::kUnsupported},
    // Left to libjpeg, which finds the segment too short for a 16-bit table.
    {"16-bit quantisation table", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xDB) + 4] = 0x10; },
     StatusCode::kCorrupt},
    {"quantisation table id 4", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xDB) + 4] = 0x04; },
     StatusCode::kCorrupt},
    {"Huffman table class 2", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC4) + 4] = 0x20; },
     StatusCode::kCorrupt},
    {"Huffman table id 2", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC4) + 4] = 0x02; },
     StatusCode::kCorrupt},
    {"Huffman counts past the segment", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xC4) + 5 + 15] = 9; },
     StatusCode::kCorrupt},
    {"more codes than the lengths allow",
     [](std::vector<uint8_t>& f) {
       const size_t p = findSegment(f, 0xC4);  // counts 0 1 5 … become 3 0 3 …: same total
       f[p + 5] = 3;
       f[p + 6] = 0;
       f[p + 7] = 3;
     },
     StatusCode::kCorrupt},
    // Left to libjpeg, which finds the scan header's length wrong for two components.
    {"scan of two components", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xDA) + 4] = 2; },
     StatusCode::kCorrupt},
    {"scan names a component the frame lacks", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xDA) + 5] = 9; },
     StatusCode::kCorrupt},
    {"scan names Huffman table 2", [](std::vector<uint8_t>& f) { f[findSegment(f, 0xDA) + 6] = 0x22; },
     StatusCode::kCorrupt},
    {"restart marker out of sequence",
     [](std::vector<uint8_t>& f) {
       for (size_t i = findSegment(f, 0xDA); i + 1 < f.size(); ++i)
         if (f[i] == 0xFF && f[i + 1] == 0xD0) {
           f[i + 1] = 0xD3;
           return;
         }
       ADD_FAILURE() << "no RST0";
     },
     StatusCode::kCorrupt},
    {"restart marker missing",
     [](std::vector<uint8_t>& f) {
       for (size_t i = findSegment(f, 0xDA); i + 1 < f.size(); ++i)
         if (f[i] == 0xFF && f[i + 1] == 0xD1) {
           f.erase(f.begin() + static_cast<std::ptrdiff_t>(i), f.begin() + static_cast<std::ptrdiff_t>(i) + 2);
           return;
         }
       ADD_FAILURE() << "no RST1";
     },
     StatusCode::kCorrupt},
};

TEST(JpegDecoder, RefusesDamagedHeadersAndMarkers) {
  const std::vector<uint8_t> original = fixture("coffee-70x50-restart-3mcu.jpg");
  DecodedJpeg img;
  ASSERT_TRUE(decodeJpegFile(original, img).ok());
  for (const Mutation& m : kMutations) {
    std::vector<uint8_t> f = original;
    m.apply(f);
    const Status status = decodeJpegFile(f, img);
    EXPECT_EQ(status.code(), m.code) << m.what << ": " << status.message();
    EXPECT_EQ(img.pixels.empty(), m.code != StatusCode::kOk) << m.what;
  }
}

TEST(JpegDecoder, PassesOverFillBytesBeforeMarkers) {
  const std::vector<uint8_t> original = fixture("coffee-70x50-restart-3mcu.jpg");
  DecodedJpeg want;
  ASSERT_TRUE(decodeJpegFile(original, want).ok());
  std::vector<uint8_t> f = original;
  // Fill bytes before SOF0 and before the first restart marker.
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(findSegment(f, 0xC0)), 3, 0xFF);
  for (size_t i = findSegment(f, 0xDA); i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xD0) {
      f.insert(f.begin() + static_cast<std::ptrdiff_t>(i), 2, 0xFF);
      break;
    }
  DecodedJpeg got;
  const Status status = decodeJpegFile(f, got);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST(JpegDecoder, RefusesSizesTheDataOrTheLimitsCannotHold) {
  std::vector<uint8_t> f = fixture("camera-17x17-grey.jpg");
  const size_t sof = findSegment(f, 0xC0);
  // 30000 × 30000 from a few hundred bytes of data: refused before anything is allocated.
  f[sof + 5] = f[sof + 7] = 0x75;
  f[sof + 6] = f[sof + 8] = 0x30;
  DecodedJpeg img;
  EXPECT_EQ(decodeJpegFile(f, img).code(), StatusCode::kCorrupt);

  ImageLimits narrow;
  narrow.maxWidth = 16;
  EXPECT_EQ(decodeJpegFile(fixture("camera-17x17-grey.jpg"), img, narrow).code(), StatusCode::kUnsupported);
  narrow.maxWidth = 17;
  EXPECT_TRUE(decodeJpegFile(fixture("camera-17x17-grey.jpg"), img, narrow).ok());
}

}  // namespace
}  // namespace vexlor
