// `vexlor decompress --window`: the window of a georeferenced TIFF and of a BMP source against
// the same pixels of a full decompression, the georeferencing moved to the window, and windows
// that are malformed or reach past the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/report.h"
#include "cli/commands.h"
#include "stripfile/geotiff_record.h"
#include "stripfile/strip_image_file.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;
using test::runCli;

// An image file read through the strip-access reader: its rows as stored, and its header block.
struct Picture {
  StripImageInfo info;
  std::unique_ptr<ImageHeaderBlock> header = std::make_unique<ImageHeaderBlock>();
  std::vector<uint8_t> rows;
};

Picture readPicture(const std::string& file, uint16_t kind) {
  Picture p;
  CaptureReporter quiet;
  StripImageFile strip(quiet);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  EXPECT_NE(f, nullptr) << file;
  if (!f) return p;
  EXPECT_TRUE(strip.Open(f, kind, p.info, *p.header).ok()) << file;
  p.rows.resize(size_t{p.info.rowStride} * p.info.height);
  if (p.info.height > 0) {
    EXPECT_TRUE(strip.ReadRows(f, p.info.kind, p.info, 0, p.info.height, p.rows).ok()) << file;
  }
  std::fclose(f);
  return p;
}

using WindowCliTest = test::TempDirTest;

TEST_F(WindowCliTest, AGeoTiffWindowEqualsThoseRowsOfTheFullImageAndIsTiedToTheGround) {
  const std::string src = test::dataPath("stripfile/geo_g8_tiepoint.tif");  // 33 × 300, 8-bit
  ASSERT_EQ(runCli({"compress", "--quality", "10", src, path("c")}).code, 0);
  ASSERT_EQ(runCli({"decompress", path("c"), path("full.tif")}).code, 0);
  const Result r = runCli({"decompress", "--window", "5,250,20,40", path("c"), path("cut.tif")});
  ASSERT_EQ(r.code, 0) << r.err;

  const Picture full = readPicture(path("full.tif"), kKindTiff);
  const Picture cut = readPicture(path("cut.tif"), kKindTiff);
  EXPECT_EQ(cut.info.kind, kKindGeoTiff);
  ASSERT_EQ(cut.info.width, 20u);
  ASSERT_EQ(cut.info.height, 40u);
  for (uint32_t y = 0; y < 40; ++y) {
    const uint8_t* a = full.rows.data() + size_t{250 + y} * full.info.rowStride + 5;
    const uint8_t* b = cut.rows.data() + size_t{y} * cut.info.rowStride;
    EXPECT_TRUE(std::equal(a, a + 20, b)) << "row " << y;
  }
  // Same ground point, tied to a raster point 5 columns left and 250 rows up of the window.
  const size_t recordAt = 54 + 1024;
  GeoTiffRecord a, b;
  ASSERT_TRUE(a.load(std::span(full.header->bytes).subspan(recordAt).first<GeoTiffRecord::kSize>()));
  ASSERT_TRUE(b.load(std::span(cut.header->bytes).subspan(recordAt).first<GeoTiffRecord::kSize>()));
  ASSERT_EQ(b.tiepointCount, 6u);
  EXPECT_EQ(b.tiepoint[0], a.tiepoint[0] - 5);
  EXPECT_EQ(b.tiepoint[1], a.tiepoint[1] - 250);
  EXPECT_EQ(std::vector(b.tiepoint.begin() + 3, b.tiepoint.end()), std::vector(a.tiepoint.begin() + 3, a.tiepoint.end()));
  EXPECT_EQ(b.pixelScale, a.pixelScale);
  EXPECT_EQ(std::vector(b.geoKeys.begin(), b.geoKeys.begin() + b.geoKeyCount),
            std::vector(a.geoKeys.begin(), a.geoKeys.begin() + a.geoKeyCount));
}

TEST_F(WindowCliTest, ABmpWindowIsCountedFromTheTopLeft) {
  // 300 × 280, so the window spans tiles; rows of a BMP are stored bottom first.
  const auto bmp = test::makeBmp(300, 280, 24, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 7 + y * 3); });
  test::writeFile(path("s.bmp"), bmp);
  ASSERT_EQ(runCli({"compress", "--quality", "10", path("s.bmp"), path("c")}).code, 0);
  const Result r = runCli({"decompress", "--window", "250,10,40,260", path("c"), path("cut.bmp")});
  ASSERT_EQ(r.code, 0) << r.err;
  const Picture cut = readPicture(path("cut.bmp"), kKindBmp);
  ASSERT_EQ(cut.info.width, 40u);
  ASSERT_EQ(cut.info.height, 260u);
  const size_t sourceStride = 900, pixels = 54;
  for (uint32_t y = 0; y < 260; ++y) {
    // Picture row 10 + y from the top is stored row 280 − 1 − (10 + y) of the source.
    const uint8_t* a = bmp.data() + pixels + (279 - 10 - y) * sourceStride + 3 * 250;
    const uint8_t* b = cut.rows.data() + size_t{259 - y} * cut.info.rowStride;
    EXPECT_TRUE(std::equal(a, a + 3 * 40, b)) << "row " << y;
  }
}

TEST_F(WindowCliTest, WindowsThatAreMalformedOrReachPastTheImageAreRefused) {
  const auto bmp = test::makeBmp(300, 280, 8, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x ^ y); });
  test::writeFile(path("s.bmp"), bmp);
  ASSERT_EQ(runCli({"compress", "--quality", "10", path("s.bmp"), path("c")}).code, 0);
  for (const char* w : {"1,2,3", "1,2,3,4,5", "1,2,0,4", "a,2,3,4", "-1,2,3,4", "1,,3,4", "99999999999,0,1,1"}) {
    const Result r = runCli({"decompress", "--window", w, path("c"), path("out.bmp")});
    EXPECT_EQ(r.code, 2) << w;
  }
  const Result past = runCli({"decompress", "--window", "290,0,11,5", path("c"), path("out.bmp")});
  EXPECT_EQ(past.code, 1);
  EXPECT_EQ(past.err, "vexlor: the window 290,0,11,5 reaches past the edge of the 300 x 280 image\n");
  EXPECT_FALSE(fs::exists(path("out.bmp")));
  // A destination that cannot be made: the file and the system's reason.
  const Result unwritable = runCli({"decompress", "--window", "0,0,5,5", path("c"), path("none/out.bmp")});
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_NE(unwritable.err.find(path("none/out.bmp")), std::string::npos) << unwritable.err;
  EXPECT_NE(unwritable.err.find(": No such file or directory"), std::string::npos) << unwritable.err;
  EXPECT_EQ(runCli({"decompress", "--window", "0,0,300,280", path("c"), path("out.bmp")}).code, 0);
}

}  // namespace
}  // namespace vexlor
