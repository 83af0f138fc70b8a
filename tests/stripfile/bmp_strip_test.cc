// BMP sources and destinations through StripImageFile.
#include <gtest/gtest.h>

#include <cstring>

#include "stripfile/messages.h"
#include "tests/stripfile/strip_test_support.h"

namespace vexlor {
namespace {

using test::OpenFile;
using test::stripData;
using test::TempFile;

// Each case opens a fixture and checks the info against its BMP header. The 3-pixel 24-bit rows
// take 9 bytes, padded to a stride of 12, behind a 54-byte header. The 30-pixel 8-bit rows take 32
// bytes, behind 54 bytes plus a 1024-byte palette, 1078 in all.
TEST(BmpStrips, OpenAndReadBands) {
  struct Case {
    const char* name;
    uint32_t width, height, stride;
    uint16_t blockLength;
    uint8_t bpp;
  };
  for (const Case& c : {Case{"rgb_3wide.bmp", 3, 23, 12, 54, 24}, Case{"grey_30wide.bmp", 30, 19, 32, 1078, 8}}) {
    SCOPED_TRACE(c.name);
    const auto bytes = test::readFile(stripData(c.name));
    OpenFile f(stripData(c.name));
    CaptureReporter rep;
    StripImageFile src(rep);
    StripImageInfo info;
    ImageHeaderBlock header;
    ASSERT_TRUE(src.Open(f.f, kKindBmp, info, header).ok());
    EXPECT_EQ(info.kind, kKindBmp);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.rowStride, c.stride);
    EXPECT_EQ(info.headerBlockLength, c.blockLength);
    EXPECT_EQ(info.bitsPerPixel, c.bpp);
    EXPECT_EQ(info.samplesPerPixel, c.bpp / 8u);
    // Offset 34 of a BMP header holds the image data size, so the info must repeat the file's own
    // value.
    EXPECT_EQ(info.imageDataSize, loadU32Le(bytes.data() + 34));
    // The header block is the file's first blockLength bytes, palette included.
    EXPECT_EQ(0, std::memcmp(header.bytes.data(), bytes.data(), c.blockLength));
    std::vector<uint8_t> rows(size_t{c.stride} * c.height);
    // Bands are five rows, the last one shorter: for height 23 they start at 0, 5, 10, 15 and 20,
    // and the last reads 3 rows.
    for (uint32_t s = 0; s < c.height; s += 5) {
      const uint32_t n = std::min(5u, c.height - s);
      ASSERT_TRUE(src.ReadRows(f.f, kKindBmp, info, s, n, std::span(rows).subspan(size_t{s} * c.stride)).ok());
    }
    // BMP rows are delivered as stored, bottom-up and padded, so all bands together equal the
    // file's bytes after the header block.
    EXPECT_EQ(0, std::memcmp(rows.data(), bytes.data() + c.blockLength, rows.size()));
    EXPECT_TRUE(rep.prints.empty());
  }
}

// A one-pixel 8-bit row is 1 byte padded to a stride of 4. Open accepts the file, but ReadRows
// refuses the band and reports the message checked below.
TEST(BmpStrips, NarrowRowsAreRefused) {
  OpenFile f(stripData("grey_1wide.bmp"));
  CaptureReporter rep;
  StripImageFile src(rep);
  StripImageInfo info;
  ImageHeaderBlock header;
  ASSERT_TRUE(src.Open(f.f, kKindBmp, info, header).ok());
  EXPECT_EQ(info.rowStride, 4u);
  std::vector<uint8_t> rows(64);
  EXPECT_FALSE(src.ReadRows(f.f, kKindBmp, info, 0, 1, rows).ok());
  EXPECT_EQ(rep.prints.back(), "The file is not open\n Open the file");
}

// The 19-row grey image with stride 32 is written in bands of 8 and 11 rows. Only the band that
// reaches the last row appends two zero bytes to the copy of the source.
TEST(BmpStrips, WriteBandsThenTwoZeroBytes) {
  const std::string source = stripData("grey_30wide.bmp");
  const auto bytes = test::readFile(source);
  OpenFile in(source);
  CaptureReporter rep;
  StripImageFile src(rep), dst(rep);
  StripImageInfo info;
  ImageHeaderBlock header;
  ASSERT_TRUE(src.Open(in.f, kKindBmp, info, header).ok());
  std::vector<uint8_t> rows(size_t{info.rowStride} * info.height);
  ASSERT_TRUE(src.ReadRows(in.f, kKindBmp, info, 0, info.height, rows).ok());

  TempFile t("out.bmp");
  OpenFile out(t.path, "wb");
  ASSERT_TRUE(dst.WriteHeader(out.f, info, kKindBmp, header).ok());
  ASSERT_TRUE(dst.WriteRows(out.f, info, kKindBmp, 0, 8, rows).ok());
  std::fflush(out.f);
  // After the first band the file holds the 1078-byte header block and 8 rows of 32 bytes, 1334
  // bytes.
  EXPECT_EQ(test::readFile(t.path).size(), 1078u + 8 * 32);  // no zeros after an inner band
  // The second band starts at row 8, so its data starts 8 strides into the buffer.
  ASSERT_TRUE(dst.WriteRows(out.f, info, kKindBmp, 8, 11, std::span(rows).subspan(8 * 32)).ok());
  std::fflush(out.f);
  auto expect = bytes;
  expect.push_back(0);
  expect.push_back(0);
  EXPECT_EQ(test::readFile(t.path), expect);
}

// One object, one source or destination at a time: rows move only in the state that allows
// them, and a call in the wrong state fails without changing the state.
TEST(BmpStrips, CallsFollowTheObjectsState) {
  using State = StripImageFile::State;
  const std::string source = stripData("grey_30wide.bmp");
  OpenFile in(source);
  CaptureReporter rep;
  StripImageFile file(rep);
  StripImageInfo info;
  ImageHeaderBlock header;
  // A new object starts closed.
  EXPECT_EQ(file.state(), State::kClosed);

  // The info of another object's Open does not make this one readable.
  {
    StripImageFile other(rep);
    ASSERT_TRUE(other.Open(in.f, kKindBmp, info, header).ok());
  }
  std::vector<uint8_t> rows(size_t{info.rowStride} * info.height);
  // The object's own state decides. Info filled in by another object gives this one no right to
  // read, and the refusal is kInvalidArgument.
  EXPECT_EQ(file.ReadRows(in.f, kKindBmp, info, 0, 1, rows).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(file.state(), State::kClosed);

  ASSERT_TRUE(file.Open(in.f, kKindBmp, info, header).ok());
  EXPECT_EQ(file.state(), State::kReading);
  TempFile t("state.bmp");
  OpenFile out(t.path, "wb");
  // While reading, write calls and a read under another kind code are refused and leave the state
  // as it was.
  EXPECT_EQ(file.WriteHeader(out.f, info, kKindBmp, header).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(file.WriteRows(out.f, info, kKindBmp, 0, 1, rows).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(file.ReadRows(in.f, kKindTiff, info, 0, 1, rows).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(file.state(), State::kReading);
  ASSERT_TRUE(file.ReadRows(in.f, kKindBmp, info, 0, 10, rows).ok());
  EXPECT_EQ(file.state(), State::kReading);
  // The band that ends at the last row closes the object, and any read after that fails.
  ASSERT_TRUE(file.ReadRows(in.f, kKindBmp, info, 10, info.height - 10, std::span(rows).subspan(10 * 32)).ok());
  EXPECT_EQ(file.state(), State::kClosed);
  EXPECT_FALSE(file.ReadRows(in.f, kKindBmp, info, 0, 1, rows).ok());

  // A closed object may start writing, and from then on Open is refused.
  ASSERT_TRUE(file.WriteHeader(out.f, info, kKindBmp, header).ok());
  EXPECT_EQ(file.state(), State::kWriting);
  StripImageInfo reopened;
  EXPECT_EQ(file.Open(in.f, kKindBmp, reopened, header).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(file.WriteRows(out.f, info, kKindTiff, 0, 1, rows).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(file.state(), State::kWriting);
  // Writing every row in one band closes the object, and the written file is the source plus two
  // zero bytes.
  ASSERT_TRUE(file.WriteRows(out.f, info, kKindBmp, 0, info.height, rows).ok());
  EXPECT_EQ(file.state(), State::kClosed);
  EXPECT_EQ(file.WriteRows(out.f, info, kKindBmp, 0, 1, rows).code(), StatusCode::kInvalidArgument);
  std::fflush(out.f);
  auto expect = test::readFile(source);
  expect.push_back(0);
  expect.push_back(0);
  EXPECT_EQ(test::readFile(t.path), expect);

  // A failed Open leaves the object failed, and a good one starts afresh.
  TempFile bad("state_bad.bmp");
  // Four bytes beginning with X M fail the BMP signature check and leave the object in kFailed,
  // where reads fail until a good Open.
  bad.write({'X', 'M', 0, 0});
  OpenFile badIn(bad.path);
  EXPECT_FALSE(file.Open(badIn.f, kKindBmp, info, header).ok());
  EXPECT_EQ(file.state(), State::kFailed);
  EXPECT_FALSE(file.ReadRows(in.f, kKindBmp, info, 0, 1, rows).ok());
  ASSERT_TRUE(file.Open(in.f, kKindBmp, info, header).ok());
  EXPECT_EQ(file.state(), State::kReading);
}

// Each case cuts the good 8-bit file or edits it at a BMP header offset, and expects Open to fail
// with that case's message and no header block.
TEST(BmpStrips, BadFilesFailWithTheirMessage) {
  const auto good = test::readFile(stripData("grey_30wide.bmp"));
  auto edit = [&](auto change) {
    auto v = good;
    change(v);
    return v;
  };
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Offsets used: 22 is the height, where a negative value means top-down rows; 28 is bits per
  // pixel; 30 is compression, where 1 is RLE. Ten bytes is shorter than the 14-byte file header,
  // and 40 is shorter than the 54 bytes of both headers.
  const Case cases[] = {
      {"short file header", std::vector<uint8_t>(good.begin(), good.begin() + 10), stripmsg::kBmpFileHeader},
      {"not BM", edit([](auto& v) { v[0] = 'X'; }), stripmsg::kNotBmp},
      {"short info header", std::vector<uint8_t>(good.begin(), good.begin() + 40), stripmsg::kBmpInfoHeader},
      {"RLE", edit([](auto& v) { storeU32Le(v.data() + 30, 1); }), stripmsg::kBmpUnsupported},
      {"16 bits", edit([](auto& v) { storeU16Le(v.data() + 28, 16); }), stripmsg::kBmpUnsupported},
      {"top-down", edit([](auto& v) { storeU32Le(v.data() + 22, static_cast<uint32_t>(-19)); }), stripmsg::kBmpUnsupported},
      {"pixels cut short", std::vector<uint8_t>(good.begin(), good.end() - 40), stripmsg::kBmpBadSize},
      {"absurd height", edit([](auto& v) { storeU32Le(v.data() + 22, 1000000); }), stripmsg::kBmpBadSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile t("bad.bmp");
    t.write(c.bytes);
    OpenFile f(t.path);
    CaptureReporter rep;
    StripImageFile src(rep);
    StripImageInfo info;
    ImageHeaderBlock header;
    EXPECT_FALSE(src.Open(f.f, kKindBmp, info, header).ok());
    ASSERT_FALSE(rep.prints.empty());
    EXPECT_EQ(rep.prints.back(), c.message);
    // A failed Open leaves headerBlockLength at zero.
    EXPECT_EQ(info.headerBlockLength, 0);
  }
  CaptureReporter rep;
  StripImageFile src(rep);
  StripImageInfo info;
  ImageHeaderBlock header;
  OpenFile f(stripData("grey_30wide.bmp"));
  // Kind code 5 is no format this object handles, so Open fails with the unsupported-format
  // message.
  EXPECT_FALSE(src.Open(f.f, 5, info, header).ok());
  EXPECT_EQ(rep.prints.back(), "本模块不支持的文件格式！");
}

}  // namespace
}  // namespace vexlor
