// The main job on one image: compress it losslessly, at quality 7 and at ratio 20, decompress
// each, and report size, bits per pixel, PSNR and time per mode.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "codec/codec_engine.h"

#ifndef VEXLOR_DEMO_IMAGE
#define VEXLOR_DEMO_IMAGE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

int usage() {
  std::fprintf(stderr,
               "usage: vexlor-demo [RAW WIDTH HEIGHT BANDS]\n"
               "RAW holds HEIGHT rows of ((WIDTH + 3) / 4 * 4) * BANDS bytes (BANDS 1 grey, 3 colour).\n"
               "With no argument it runs on the bundled 600 x 400 colour photo.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = VEXLOR_DEMO_IMAGE;
  unsigned long width = 600, height = 400, bands = 3;
  if (argc == 5) {
    path = argv[1];
    width = std::strtoul(argv[2], nullptr, 10);
    height = std::strtoul(argv[3], nullptr, 10);
    bands = std::strtoul(argv[4], nullptr, 10);
    if (width == 0 || height == 0 || width > 1u << 20 || height > 1u << 20 || (bands != 1 && bands != 3))
      return usage();
  } else if (argc != 1) {
    return usage();
  }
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

  std::printf("image: %s, %lu x %lu, %s\n", path.c_str(), width, height, bands == 3 ? "colour" : "grey");
  std::printf("%-12s %12s %8s %10s %12s %12s\n", "mode", "bytes", "bpp", "PSNR (dB)", "encode (ms)", "decode (ms)");
  struct Mode {
    const char* name;
    float value;
    bool byQuality;
  } modes[] = {{"lossless", 10.0f, true}, {"quality 7", 7.0f, true}, {"ratio 20", 20.0f, false}};
  std::vector<uint8_t> stream(raw.size() * 2 + (1 << 20)), back(raw.size());
  for (const Mode& m : modes) {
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
    const double p = psnr(raw, back);
    const double bpp = 8.0 * double(size) / (double(width) * double(height));
    char psnrText[32];
    if (std::isinf(p)) {
      std::snprintf(psnrText, sizeof psnrText, "%s", "∞");
    } else {
      std::snprintf(psnrText, sizeof psnrText, "%.2f", p);
    }
    std::printf("%-12s %12zu %8.3f %10s %12.1f %12.1f\n", m.name, size, bpp, psnrText,
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  return 0;
}
