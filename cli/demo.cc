// The main job on one image: compress it losslessly, at quality 7 and at ratio 20, decompress
// each, and report size, bits per pixel, PSNR and time per mode. Image files go through the
// file methods (TIFF streamed); raw images through the in-memory codec.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/report.h"
#include "codec/codec_engine.h"
#include "formats/file_methods.h"
#include "formats/loaded_image.h"
#include "stripfile/strip_image_file.h"

#ifndef VEXLOR_DEMO_IMAGE
#define VEXLOR_DEMO_IMAGE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return NAN;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

int usage() {
  std::fprintf(stderr,
               "usage: vexlor-demo [IMAGE | RAW WIDTH HEIGHT BANDS]\n"
               "IMAGE is a BMP, GIF, PCX, JPEG or TIFF file; RAW holds HEIGHT rows of\n"
               "((WIDTH + 3) / 4 * 4) * BANDS bytes (BANDS 1 grey, 3 colour). With no argument the\n"
               "demo runs on the bundled 600 x 400 colour photo.\n");
  return 2;
}

struct Mode {
  const char* name;
  float value;
  bool byQuality;
};
constexpr Mode kModes[] = {{"lossless", 10.0f, true}, {"quality 7", 7.0f, true}, {"ratio 20", 20.0f, false}};

void header(const std::string& what) {
  std::printf("%s\n", what.c_str());
  std::printf("%-12s %12s %8s %10s %12s %12s\n", "mode", "bytes", "bpp", "PSNR (dB)", "encode (ms)", "decode (ms)");
}

void row(const Mode& m, uint64_t size, double pixels, double p, double encodeMs, double decodeMs) {
  char psnrText[32];
  if (std::isinf(p)) {
    std::snprintf(psnrText, sizeof psnrText, "%s", "exact (∞)");
  } else if (std::isnan(p)) {
    std::snprintf(psnrText, sizeof psnrText, "%s", "-");
  } else {
    std::snprintf(psnrText, sizeof psnrText, "%.2f", p);
  }
  std::printf("%-12s %12llu %8.3f %10s %12.1f %12.1f\n", m.name, static_cast<unsigned long long>(size),
              8.0 * double(size) / pixels, psnrText, encodeMs, decodeMs);
}

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Pixels of an image file as the component sees them (TIFF read band by band).
bool imagePixels(const std::string& path, std::vector<uint8_t>* pixels, uint64_t* count) {
  vexlor::CaptureReporter quiet;
  if (vexlor::detectImageFormat(path.c_str()) == 4) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return false;
    vexlor::StripImageFile strip(quiet);
    vexlor::StripImageInfo info;
    auto headerBlock = std::make_unique<vexlor::ImageHeaderBlock>();
    if (!strip.Open(f.get(), vexlor::kStripFormatTiff, info, *headerBlock).ok()) return false;
    const int code = info.kind == vexlor::kKindGeoTiff ? vexlor::kStripFormatGeoTiff : vexlor::kStripFormatTiff;
    pixels->assign(size_t{info.rowStride} * info.height, 0);
    if (!strip.ReadRows(f.get(), code, info, 0, info.height, *pixels).ok()) return false;
    *count = uint64_t{info.width} * info.height;
    return true;
  }
  vexlor::LoadedImage record;
  if (vexlor::loadSourceImage(record, path.c_str(), quiet) != 1) return false;
  *pixels = std::move(record.pixels);
  *count = uint64_t(record.width) * uint64_t(record.height);
  return true;
}

int runFile(const std::string& path) {
  std::vector<uint8_t> original;
  uint64_t pixelCount = 0;
  if (!imagePixels(path, &original, &pixelCount)) {
    std::fprintf(stderr, "vexlor-demo: %s: not an image this component reads\n", path.c_str());
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("vexlor-demo-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string ext = fs::path(path).extension().string();
  const std::string compressed = (work / "image.vxl").string(), back = (work / ("back" + ext)).string();
  vexlor::Reporter& reporter = vexlor::consoleReporter();
  header("image: " + path + " (" + std::to_string(original.size()) + " bytes of pixels)");
  int status = 0;
  for (const Mode& m : kModes) {
    const auto t0 = Clock::now();
    const int c = vexlor::compressImageFile(path.c_str(), compressed.c_str(), m.value, m.byQuality, reporter);
    const auto t1 = Clock::now();
    const int d = c == 1 ? vexlor::decompressImageFile(compressed.c_str(), back.c_str(), reporter) : 0;
    const auto t2 = Clock::now();
    std::vector<uint8_t> decoded;
    uint64_t n = 0;
    if (c != 1 || d != 1 || !imagePixels(back, &decoded, &n)) {
      std::fprintf(stderr, "vexlor-demo: %s failed\n", m.name);
      status = 1;
      break;
    }
    row(m, fs::file_size(compressed), double(pixelCount), psnr(original, decoded), ms(t0, t1), ms(t1, t2));
  }
  fs::remove_all(work);
  return status;
}

int runRaw(const std::string& path, unsigned long width, unsigned long height, unsigned long bands) {
  std::vector<uint8_t> raw;
  if (vexlor::Status s = vexlor::readWholeFile(path, &raw); !s.ok()) {
    std::fprintf(stderr, "vexlor-demo: %s: %s\n", path.c_str(), s.message());
    return 1;
  }
  const uint32_t coded = static_cast<uint32_t>((width + 3) / 4 * 4);
  const size_t expected = size_t{coded} * height * bands;
  if (raw.size() != expected) {
    std::fprintf(stderr, "vexlor-demo: %s holds %zu bytes, expected %zu\n", path.c_str(), raw.size(), expected);
    return 1;
  }
  header("raw image: " + path + ", " + std::to_string(width) + " x " + std::to_string(height) + ", " +
         (bands == 3 ? "colour" : "grey"));
  std::vector<uint8_t> stream(raw.size() * 2 + (1 << 20)), back(raw.size());
  for (const Mode& m : kModes) {
    size_t size = 0;
    const auto t0 = Clock::now();
    vexlor::Status s = vexlor::compressImage(raw, static_cast<uint32_t>(height), coded, 8 * static_cast<uint32_t>(bands),
                                             static_cast<uint32_t>(bands), stream, &size, m.value, m.byQuality);
    const auto t1 = Clock::now();
    if (s.ok()) s = vexlor::decompressStream(std::span(stream).first(size), back);
    const auto t2 = Clock::now();
    if (!s.ok()) {
      std::fprintf(stderr, "vexlor-demo: %s failed: %s\n", m.name, s.message());
      return 1;
    }
    row(m, size, double(width) * double(height), psnr(raw, back), ms(t0, t1), ms(t1, t2));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return runFile(VEXLOR_DEMO_IMAGE);
  if (argc == 2) return runFile(argv[1]);
  if (argc != 5) return usage();
  const unsigned long width = std::strtoul(argv[2], nullptr, 10);
  const unsigned long height = std::strtoul(argv[3], nullptr, 10);
  const unsigned long bands = std::strtoul(argv[4], nullptr, 10);
  if (width == 0 || height == 0 || width > 1u << 20 || height > 1u << 20 || (bands != 1 && bands != 3)) return usage();
  return runRaw(argv[1], width, height, bands);
}
