// The file methods end to end: lossless round trips of every whole-image format, the
// compressed file's bytes, the ratio rescaling, and failures that write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "base/report.h"
#include "codec/codec_engine.h"
#include "formats/file_methods.h"
#include "formats/jpeg_decoder.h"
#include "formats/pcx_file.h"
#include "tests/formats/image_test_support.h"

namespace vexlor {
namespace {

// Round-trips sample files through compressFile and decompressFile and checks the results:
// whole-image sources come back byte for byte or with the same indices, the compressed file's
// header fields are checked, the ratio is rescaled by effectiveRatio, and broken inputs or
// destinations leave existing files untouched. roundTrip drives every case through a scratch
// directory, and a CaptureReporter collects the message boxes and explanations that each call
// raises. kLossless is the quality value passed when a test expects exact pixels back.
constexpr float kLossless = 10.0f;

// One compress-then-decompress run: both statuses, the bytes of the compressed and decompressed
// files, and every message raised during the two calls, which share one reporter.
struct RoundTrip {
  Status compressed, decompressed;
  std::vector<uint8_t> compressedFile, output;
  CaptureReporter reporter;
};

// Compresses src at quality 10 to DIR/c.vxl and decompresses it to DIR/outName.
RoundTrip roundTrip(const test::ScratchDir& dir, const std::string& src, const std::string& outName) {
  // Every call reuses the name c.vxl in the same directory, so each run overwrites the previous
  // compressed file.
  RoundTrip r;
  const std::string vxl = dir.file("c.vxl"), out = dir.file(outName);
  r.compressed = compressFile(test::fileJob(src.c_str(), vxl.c_str(), kLossless), r.reporter);
  r.compressedFile = test::readFile(vxl);
  // The decompress job has no quality argument; the output format comes from the compressed file,
  // not from outName.
  r.decompressed = decompressFile(test::fileJob(vxl.c_str(), out.c_str()), r.reporter);
  r.output = test::readFile(out);
  return r;
}

TEST(FileMethods, TwentyFourBitBitmapsComeBackRowForRow) {
  // Widths 1..8 (every padding of a 24-bit row) and two photographs, one 451 wide: ordinary
  // files come back byte for byte, ending with their last row whatever the codec's row length.
  std::vector<std::string> sources;
  // Each width gives a different row padding: width 5 makes 15 bytes of pixels padded to 16, and
  // width 4 makes 12 bytes with no padding.
  for (int w = 1; w <= 8; ++w) sources.push_back(test::dataPath("formats/bmp/rgb24_w" + std::to_string(w) + ".bmp"));
  sources.push_back(test::dataPath("images/chelsea.bmp"));
  sources.push_back(test::dataPath("images/coffee.bmp"));
  test::ScratchDir dir;
  for (const std::string& src : sources) {
    const std::vector<uint8_t> in = test::readFile(src);
    RoundTrip r = roundTrip(dir, src, "out.bmp");
    ASSERT_TRUE(r.compressed.ok()) << src;
    ASSERT_TRUE(r.decompressed.ok()) << src;
    // A clean run raises no message box at all, not even an informational one.
    EXPECT_TRUE(r.reporter.boxes.empty()) << src;
    EXPECT_EQ(r.output, in) << src;
  }
}

TEST(FileMethods, PaletteBitmapKeepsIndicesWithAGreyTable) {
  // The full table's header stays; a 16-entry table's header comes to say where the grey
  // table puts the rows (offset 1078, file size, 256 colours).
  test::ScratchDir dir;
  for (const char* name : {"pal8_256.bmp", "pal8_16.bmp"}) {
    const std::vector<uint8_t> in = test::formatFixture(std::string("bmp/") + name);
    RoundTrip r = roundTrip(dir, test::dataPath(std::string("formats/bmp/") + name), "out.bmp");
    ASSERT_TRUE(r.decompressed.ok()) << name;
    // Width and height come from the BITMAPINFOHEADER fields at offsets 18 and 22 of the source.
    const uint32_t width = loadU32Le(&in[18]), height = loadU32Le(&in[22]);
    // Rows of 8-bit pixels are rounded up to four bytes: width 5 gives 8 bytes per row, so height
    // 3 gives 24 bytes.
    const size_t rawSize = (size_t{width} + 3) / 4 * 4 * height;
    ASSERT_EQ(r.output.size(), 54 + 1024 + rawSize) << name;
    std::vector<uint8_t> header(in.begin(), in.begin() + 54);
    // Only three header fields may change: the file size at offset 2, the pixel offset at 10 and
    // the colours-used count at 46. Every other byte of the first 54 must match the source.
    storeU32Le(&header[2], static_cast<uint32_t>(54 + 1024 + rawSize));
    storeU32Le(&header[10], 54 + 1024);
    storeU32Le(&header[46], 256);
    EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.begin() + 54), header) << name;
    // Each 4-byte table entry k repeats k in all four bytes, so byte i holds i / 4.
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(r.output[54 + i], i / 4) << name;
    const size_t offset = loadU32Le(&in[10]);
    // The pixel bytes are compared from the source's own data offset, which differs from 1078 when
    // the source's table is shorter.
    EXPECT_TRUE(std::equal(in.begin() + static_cast<ptrdiff_t>(offset), in.end(), r.output.begin() + 54 + 1024))
        << name;
  }
}

TEST(FileMethods, GifsComeBackAsGreyGif89aWithTheirIndices) {
  // The 16- and 2-colour files come back as 8-bit GIFs with the same index values.
  test::ScratchDir dir;
  // Interlaced and multi-frame sources are included as well, and each must come back as one
  // non-interlaced image.
  for (const char* name : {"pal256", "interlaced", "pal16", "pal2", "frames"}) {
    const std::string src = test::dataPath(std::string("formats/gif/") + name + ".gif");
    RoundTrip r = roundTrip(dir, src, "out.gif");
    ASSERT_TRUE(r.compressed.ok()) << name;
    ASSERT_TRUE(r.decompressed.ok()) << name;
    ASSERT_GT(r.output.size(), 13u);
    EXPECT_EQ(std::string(r.output.begin(), r.output.begin() + 6), "GIF89a");
    // This is the packed byte of the logical screen descriptor: a global table of 256 entries.
    EXPECT_EQ(r.output[10], 0xF7);
    const test::GiflibImage source = test::giflibRead(src);
    const test::GiflibImage back = test::giflibRead(dir.file("out.gif"));
    ASSERT_TRUE(back.ok) << name;
    EXPECT_EQ(back.imageCount, 1);
    EXPECT_FALSE(back.interlaced);
    EXPECT_EQ(back.width, source.width);
    EXPECT_EQ(back.height, source.height);
    EXPECT_TRUE(back.indices == source.indices) << name;
    // The index values are checked both against giflib's reading of the source and against a
    // stored fixture.
    EXPECT_EQ(back.indices, test::formatFixture(std::string("gif/") + name + ".idx")) << name;
    ASSERT_EQ(back.colours.size(), 256u);
    for (int i = 0; i < 256; ++i)
      ASSERT_TRUE(back.colours[i].Red == i && back.colours[i].Green == i && back.colours[i].Blue == i) << name;
  }
}

TEST(FileMethods, PcxComesBackWithItsIndicesAndAnInvertedGreyPalette) {
  test::ScratchDir dir;
  for (const char* name : {"pal8_even", "pal8_odd", "runs"}) {
    RoundTrip r = roundTrip(dir, test::dataPath(std::string("formats/pcx/") + name + ".pcx"), "out.pcx");
    ASSERT_TRUE(r.decompressed.ok()) << name;
    PackedDib dib;
    ASSERT_TRUE(decodePcx(r.output, dib).ok()) << name;
    const std::vector<uint8_t> idx = test::formatFixture(std::string("pcx/") + name + ".idx");
    const size_t w = static_cast<size_t>(dib.width()), h = static_cast<size_t>(dib.height());
    ASSERT_EQ(w * h, idx.size());
    // The fixture lists rows top-down, and the DIB stores them bottom-up at dibStride(w, 8), so
    // fixture row y is DIB row h-1-y.
    for (size_t y = 0; y < h; ++y)
      ASSERT_TRUE(std::equal(idx.begin() + static_cast<ptrdiff_t>(y * w), idx.begin() + static_cast<ptrdiff_t>((y + 1) * w),
                             dibBits(dib).begin() + static_cast<ptrdiff_t>((h - 1 - y) * dibStride(w, 8))))
          << name << " row " << y;
    // The header word at offset 66 is compared with the image width.
    EXPECT_EQ(loadU16Le(&r.output[66]), w) << name;
    // The file ends with the 0x0C marker and a 768-byte palette. The first palette byte is 255 and
    // the last is 0, giving the inverted grey ramp.
    EXPECT_EQ(r.output[r.output.size() - 769], 0x0C);
    EXPECT_EQ(r.output[r.output.size() - 768], 255);
    EXPECT_EQ(r.output.back(), 0);
  }
  // A file this component wrote comes back byte for byte.
  const std::string first = dir.file("first.pcx");
  // This copies the output of the last loop pass, runs.pcx, so the second round trip starts from a
  // file this component wrote itself.
  test::writeBytes(first, test::readFile(dir.file("out.pcx")));
  RoundTrip again = roundTrip(dir, first, "again.pcx");
  EXPECT_EQ(again.output, test::readFile(first));
}

TEST(FileMethods, JpegComesBackAsBaselineJpeg) {
  // Baseline, progressive and CMYK sources alike come back as baseline JPEG files of their
  // decoded pixels, re-encoded at quality 100 with 4:2:0 chroma (which costs the CMYK crop's
  // sharp colour edges more).
  struct Case {
    const char* name;
    int tolerance;
  };
  test::ScratchDir dir;
  for (const auto& [name, tolerance] : {Case{"chelsea-17x17-420.jpg", 16}, Case{"coffee-77x53-420-progressive.jpg", 16},
                                        Case{"coffee-37x29-cmyk.jpg", 40}}) {
    const std::string src = test::dataPath(std::string("formats/jpeg/") + name);
    // The same name is reused for every case, so each case overwrites the output of the one
    // before.
    RoundTrip r = roundTrip(dir, src, "out.bmp");  // the name's extension plays no part
    ASSERT_TRUE(r.compressed.ok()) << name;
    ASSERT_TRUE(r.decompressed.ok()) << name;
    EXPECT_TRUE(r.reporter.boxes.empty()) << name;
    ASSERT_GT(r.output.size(), 2u);
    EXPECT_EQ(r.output[0], 0xFF);
    EXPECT_EQ(r.output[1], 0xD8);
    DecodedJpeg ours;
    ASSERT_TRUE(decodeJpegFile(test::readFile(src), ours).ok()) << name;
    const test::LibjpegImage back = test::libjpegRead(r.output);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.width, ours.width) << name;
    ASSERT_EQ(back.height, ours.height) << name;
    // The decoded image's dimensions are used as the reference, and the dimensions libjpeg reads
    // back were already asserted equal to them.
    const uint32_t w = ours.width, h = ours.height;
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c < 3; ++c) {
          // For c = 0 (red) this reads byte 2 of the BGR triple.
          const int want = ours.pixels[(h - 1 - y) * ours.stride + 3 * x + (2 - c)];  // bottom-up BGR
          worst = std::max(worst, std::abs(back.rgb[(y * w + x) * 3 + c] - want));
        }
    EXPECT_LE(worst, tolerance) << name;
  }
}

TEST(FileMethods, DestinationFormatFollowsTheSource) {
  test::ScratchDir dir;
  // A GIF written under a .bmp name still comes back as GIF89a.
  RoundTrip gif = roundTrip(dir, test::dataPath("formats/gif/pal16.gif"), "named.bmp");
  ASSERT_TRUE(gif.decompressed.ok());
  EXPECT_EQ(std::string(gif.output.begin(), gif.output.begin() + 6), "GIF89a");
  RoundTrip bmp = roundTrip(dir, test::dataPath("formats/bmp/rgb24_w4.bmp"), "named.jpg");
  ASSERT_TRUE(bmp.decompressed.ok());
  EXPECT_EQ(bmp.output, test::formatFixture("bmp/rgb24_w4.bmp"));
  RoundTrip pcx = roundTrip(dir, test::dataPath("formats/pcx/runs.pcx"), "named.gif");
  ASSERT_TRUE(pcx.decompressed.ok());
  // The first byte of a PCX file is 0x0A.
  EXPECT_EQ(pcx.output[0], 0x0A);
}

TEST(FileMethods, UnrecognisedNamesAreRefusedBeforeReading) {
  test::ScratchDir dir;
  const std::vector<uint8_t> bitmap = test::formatFixture("bmp/rgb24_w4.bmp");
  // Only the extension differs between these names, and their contents are a valid bitmap. A
  // mixed-case .Bmp, .jpeg and .tiff are refused just as .png is.
  for (const char* name : {"photo.png", "photo.Bmp", "photo.jpeg", "photo.tiff"}) {
    const std::string src = dir.file(name);
    test::writeBytes(src, bitmap);
    CaptureReporter reporter;
    const std::string out = dir.file("out.vxl");
    EXPECT_FALSE(compressFile(test::fileJob(src.c_str(), out.c_str(), kLossless), reporter).ok()) << name;
    ASSERT_EQ(reporter.boxes.size(), 1u) << name;
    EXPECT_EQ(reporter.boxes[0].text, "error of read file header");
    // A refused name leaves no compressed file behind.
    EXPECT_FALSE(test::fileExists(dir.file("out.vxl"))) << name;
  }
}

TEST(FileMethods, CompressedFileLayout) {
  // 24-bit 5 × 5: rawSize 8 × 3 × 5 = 120; header, the 54 bytes of the source, the stream.
  test::ScratchDir dir;
  const std::vector<uint8_t> in = test::formatFixture("bmp/rgb24_w5.bmp");
  RoundTrip r = roundTrip(dir, test::dataPath("formats/bmp/rgb24_w5.bmp"), "out.bmp");
  const std::vector<uint8_t>& f = r.compressedFile;
  // The file must hold at least the 24-byte header, the 54 copied source bytes and a 36-byte
  // stream header.
  ASSERT_GT(f.size(), 24u + 54 + 36);
  EXPECT_EQ(loadU16Le(&f[0]), 0x00AA);
  EXPECT_EQ(f[2], 0x42);
  EXPECT_EQ(f[3], 0x4D);
  EXPECT_EQ(loadU32Le(&f[4]), 24u);
  // The file-size field at offset 8 equals the real size of the file.
  EXPECT_EQ(loadU32Le(&f[8]), f.size());
  EXPECT_EQ(loadU32Le(&f[12]), 54u);
  EXPECT_EQ(loadU32Le(&f[16]), 120u);
  EXPECT_EQ(loadU16Le(&f[20]), 5);
  EXPECT_EQ(loadU16Le(&f[22]), 5);
  // The side data is the source's first 54 bytes, copied verbatim after the 24-byte header.
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 54, f.begin() + 24));
  EXPECT_EQ(loadU16Le(&f[24 + 54 + 12]), 0x5555);  // the stream's marker
  // GIF, PCX and JPEG sources carry no side data and their own format word.
  RoundTrip pcx = roundTrip(dir, test::dataPath("formats/pcx/runs.pcx"), "out.pcx");
  EXPECT_EQ(loadU16Le(&pcx.compressedFile[2]), 0x050A);
  EXPECT_EQ(loadU32Le(&pcx.compressedFile[12]), 0u);
  // The PCX sample's rawSize is 912 bytes (152 × 6).
  EXPECT_EQ(loadU32Le(&pcx.compressedFile[16]), 152u * 6);
  RoundTrip gif = roundTrip(dir, test::dataPath("formats/gif/pal2.gif"), "out.gif");
  EXPECT_EQ(loadU16Le(&gif.compressedFile[2]), 0x4947);
}

TEST(FileMethods, RatioIsRescaledForJpegAndPcxSources) {
  struct Case {
    uint16_t format;
    float expected;
  };
  // JPEG and PCX sources scale the ratio by the second argument over the third: 180000 / 100000 ×
  // 2.0 = 3.6. BMP and GIF sources keep 2.0.
  for (const Case& c : {Case{0xD8FF, 3.6f}, Case{0x050A, 3.6f}, Case{0x4D42, 2.0f}, Case{0x4947, 2.0f}})
    EXPECT_EQ(effectiveRatio(c.format, 180000, 100000, 2.0f), c.expected) << c.format;

  // A 300 × 200 JPEG padded with comment segments to 100000 bytes: the stream written at ratio
  // 2 is the one the codec makes at ratio 3.6.
  std::vector<uint8_t> jpeg = test::formatFixture("ratio/coffee-300x200.jpg");
  ASSERT_LT(jpeg.size(), 100000u - 8);
  std::vector<uint8_t> padding;
  // The padding fills the gap between the fixture's size and 100000 bytes exactly.
  size_t missing = 100000 - jpeg.size();
  while (missing > 0) {
    // Each segment is capped at 60000 bytes, so its length stays within the 16-bit length field.
    const size_t segment = std::min<size_t>(missing, 60000);
    ASSERT_GE(segment, 4u);
    // A JPEG length counts its own two bytes, so a segment takes 2 marker bytes plus `length`
    // bytes. The payload after the length field is therefore length - 2 bytes.
    const size_t length = segment - 2;
    padding.insert(padding.end(), {0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    padding.insert(padding.end(), length - 2, 'x');
    missing -= segment;
  }
  // The comment segments go right after the 2-byte start-of-image marker, so only the file size
  // changes and not the decoded pixels.
  jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
  ASSERT_EQ(jpeg.size(), 100000u);
  test::ScratchDir dir;
  const std::string src = dir.file("coffee.jpg"), vxl = dir.file("c.vxl");
  test::writeBytes(src, jpeg);
  CaptureReporter reporter;
  // The requested ratio is 2.0, and the trailing false flag matches the flag passed to
  // compressImage below.
  ASSERT_TRUE(compressFile(test::fileJob(src.c_str(), vxl.c_str(), 2.0f, false), reporter).ok());
  const std::vector<uint8_t> written = test::readFile(vxl);

  LoadedImage record;
  ASSERT_TRUE(loadJpegData(jpeg, record).ok());
  // The decoded pixels total 300 × 200 × 3 = 180000 bytes, the numerator used in the rescaling
  // example above.
  ASSERT_EQ(record.pixels.size(), 180000u);
  std::vector<uint8_t> stream(400000);
  size_t size = 0;
  // This compresses the same pixels directly at the rescaled ratio 3.6, and the result must equal
  // the file's bytes after the 24-byte header.
  ASSERT_TRUE(compressImage(record.pixels, 200, 300, 24, 3, stream, &size, 3.6f, false).ok());
  ASSERT_EQ(written.size(), 24 + size);
  EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(size), written.begin() + 24));
}

TEST(FileMethods, FailedCompressionWritesNothing) {
  test::ScratchDir dir;
  const std::string dst = dir.file("keep.vxl");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  const std::string cut = dir.file("cut.bmp");
  const std::vector<uint8_t> bitmap = test::formatFixture("bmp/rgb24_w8.bmp");
  // Dropping the last 30 bytes cuts into the pixel rows, which gives the "ends early" message.
  test::writeBytes(cut, std::vector<uint8_t>(bitmap.begin(), bitmap.end() - 30));
  const std::string lossless = dir.file("lossless.jpg");
  std::vector<uint8_t> jpeg = test::formatFixture("jpeg/coffee-64x48.jpg");
  size_t sof = 2;
  while (jpeg[sof + 1] != 0xC0) sof += 2 + loadU16Be(&jpeg[sof + 2]);
  // Changing the frame marker to C3 makes the file declare lossless coding.
  jpeg[sof + 1] = 0xC3;
  test::writeBytes(lossless, jpeg);
  struct Case {
    const char* what;
    std::string src;
    float value;
    std::vector<std::string> messages;
  };
  // Each case lists the message boxes it expects, in order. A NaN quality fails without raising
  // any box.
  const Case cases[] = {
      {"missing bitmap", dir.file("none.bmp"), kLossless, {"Open error", "error of read file header"}},
      {"missing GIF", dir.file("none.gif"), kLossless, {"error of read file header"}},
      {"damaged bitmap", cut, kLossless, {"bitmap pixel data ends early", "error of read file header"}},
      {"refused PCX", test::dataPath("formats/pcx/rgb24.pcx"), kLossless, {"error of read file header"}},
      {"lossless JPEG", lossless, kLossless, {"lossless JPEG files are not supported", "error of read file header"}},
      {"missing TIFF", dir.file("image.tif"), kLossless,
       {"error of read file header"}},
      {"quality the codec refuses", test::dataPath("formats/bmp/rgb24_w4.bmp"), std::nanf(""), {}},
  };
  for (const Case& c : cases) {
    // The destination is reset to "old" before each case, so a failed compression must leave its
    // previous content in place.
    test::writeBytes(dst, old);
    CaptureReporter reporter;
    EXPECT_FALSE(compressFile(test::fileJob(c.src.c_str(), dst.c_str(), c.value), reporter).ok()) << c.what;
    std::vector<std::string> shown;
    for (const auto& b : reporter.boxes) shown.push_back(b.text);
    EXPECT_EQ(shown, c.messages) << c.what;
    EXPECT_EQ(test::readFile(dst), old) << c.what;
  }
  CaptureReporter reporter;
  const std::string bmp = test::dataPath("formats/bmp/rgb24_w4.bmp");
  const Status unwritable =
      compressFile(test::fileJob(bmp.c_str(), "/no/such/dir/c.vxl", kLossless), reporter);
  EXPECT_EQ(unwritable.code(), StatusCode::kIo);
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "open error");
  std::vector<std::string> left = dir.entries();
  std::sort(left.begin(), left.end());
  // Only the three files the test wrote itself remain. No temporary or partial output is left
  // behind.
  EXPECT_EQ(left, (std::vector<std::string>{"cut.bmp", "keep.vxl", "lossless.jpg"}));
}

TEST(FileMethods, DamagedCompressedFilesAreRefusedAndWriteNothing) {
  test::ScratchDir dir;
  RoundTrip good = roundTrip(dir, test::dataPath("formats/bmp/rgb24_w5.bmp"), "good.bmp");
  ASSERT_TRUE(good.decompressed.ok());
  const std::vector<uint8_t>& f = good.compressedFile;
  // Copies the good compressed file and overwrites one 32-bit header field.
  auto with = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> c = f;
    storeU32Le(&c[offset], value);
    return c;
  };
  std::vector<uint8_t> badStream = f;
  badStream[24 + 54 + 12] ^= 0xFF;  // stream marker
  std::vector<uint8_t> badRecord = f;
  // The stream header keeps its entry count at offset 32. Tile records follow the 36-byte header
  // and 52 bytes per entry.
  const size_t entries = loadU32Le(&f[24 + 54 + 32]);
  badRecord[24 + 54 + 36 + 52 * entries] ^= 0xFF;  // the first tile record's marker
  std::vector<uint8_t> unknownFormat = f;
  storeU16Le(&unknownFormat[2], 0x1234);
  std::vector<uint8_t> tiffWord(f.begin(), f.begin() + 24);
  storeU16Le(&tiffWord[2], 0x4949);
  std::vector<uint8_t> tiffForm(24, 0);
  tiffForm[0] = 0xAA;
  storeU16Le(&tiffForm[2], 0x4949);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<std::string> messages;
  };
  const std::vector<std::string> header = {"error of read file header"};
  const Case cases[] = {
      {"shorter than its header", std::vector<uint8_t>(f.begin(), f.begin() + 20), header},
      {"fileSize below 24 + sideDataSize", with(8, 60), header},
      {"fileSize beyond the file", with(8, static_cast<uint32_t>(f.size() + 1)), header},
      {"sideDataSize beyond the file", with(12, 0xFFFFFF00), header},
      {"headerSize eating the stream", with(4, 0xFFFF0000), header},
      {"absurd rawSize", with(16, 0xFFFFFFF0), header},
      {"rawSize off by one", with(16, 121), header},
      {"truncated file", std::vector<uint8_t>(f.begin(), f.end() - 1), header},
      {"corrupt stream header", badStream, {}},
      {"corrupt tile record", badRecord, {}},
      {"unknown sourceFormat", unknownFormat, {}},
      {"TIFF word with the other header fields set", tiffWord, header},
      {"TIFF form without its streamed file", tiffForm, {}},
  };
  const std::string src = dir.file("bad.vxl"), dst = dir.file("keep.bmp");
  for (const Case& c : cases) {
    test::writeBytes(src, c.file);
    test::writeBytes(dst, {'o', 'l', 'd'});
    CaptureReporter reporter;
    EXPECT_FALSE(decompressFile(test::fileJob(src.c_str(), dst.c_str()), reporter).ok()) << c.what;
    std::vector<std::string> shown;
    for (const auto& b : reporter.boxes) shown.push_back(b.text);
    EXPECT_EQ(shown, c.messages) << c.what;
    // Hosts with room for it are told why, naming the compressed file.
    ASSERT_EQ(reporter.explanations.size(), 1u) << c.what;
    // The explanation must name the compressed file in quotes followed by ": ".
    EXPECT_NE(reporter.explanations[0].find("'" + src + "': "), std::string::npos) << reporter.explanations[0];
    // Every refusal leaves the destination file holding its old bytes.
    EXPECT_EQ(test::readFile(dst), std::vector<uint8_t>({'o', 'l', 'd'})) << c.what;
  }

  CaptureReporter reporter;
  EXPECT_FALSE(decompressFile(test::fileJob(dir.file("none.vxl").c_str(), dst.c_str()), reporter).ok());
  ASSERT_EQ(reporter.boxes.size(), 1u);
  EXPECT_EQ(reporter.boxes[0].text, "open error");
  test::writeBytes(src, f);
  // The reporter is reused, so its boxes pile up and the second "open error" sits at index 1.
  EXPECT_EQ(decompressFile(test::fileJob(src.c_str(), "/no/such/dir/out.bmp"), reporter).code(),
            StatusCode::kIo);
  ASSERT_EQ(reporter.boxes.size(), 2u);
  EXPECT_EQ(reporter.boxes[1].text, "open error");
  // The explanation for an uncreatable output names the destination path and the system's error
  // text.
  EXPECT_EQ(reporter.explanations.back(), "cannot create '/no/such/dir/out.bmp': No such file or directory");
}

TEST(FileMethods, RecordBuffersAreReleasedOnEveryPath) {
  test::ScratchDir dir;
  LoadedImage record;
  CaptureReporter reporter;
  const std::string bmp = test::dataPath("formats/bmp/rgb24_w5.bmp");
  // These overloads take the caller's LoadedImage. Its pixels, codedData and sideData must be
  // emptied after each call, whether it succeeds or fails.
  EXPECT_TRUE(compressFile(record, test::fileJob(bmp.c_str(), dir.file("c.vxl").c_str(), kLossless), reporter).ok());
  EXPECT_TRUE(record.pixels.empty() && record.codedData.empty() && record.sideData.empty());
  EXPECT_FALSE(compressFile(record, test::fileJob(bmp.c_str(), "/no/such/dir/c.vxl", kLossless), reporter).ok());
  EXPECT_TRUE(record.pixels.empty() && record.codedData.empty() && record.sideData.empty());
  // The failing decompression runs before the successful one, so the record is also checked after
  // a failure partway through a valid file.
  EXPECT_FALSE(decompressFile(record, test::fileJob(dir.file("c.vxl").c_str(), "/no/such/dir/o.bmp"), reporter).ok());
  EXPECT_TRUE(record.pixels.empty() && record.codedData.empty() && record.sideData.empty());
  EXPECT_TRUE(
      decompressFile(record, test::fileJob(dir.file("c.vxl").c_str(), dir.file("o.bmp").c_str()), reporter).ok());
  EXPECT_TRUE(record.pixels.empty() && record.codedData.empty() && record.sideData.empty());
}

}  // namespace
}  // namespace vexlor
