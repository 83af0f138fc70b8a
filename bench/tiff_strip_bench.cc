// Writes and reads a 16384-pixel-wide 8-bit TIFF in bands of 256 rows through StripImageFile,
// and reads the same file with libtiff's TIFFReadEncodedStrip. Each benchmark reports MB/s and
// the peak resident memory of its run; two heights show that memory does not follow the height.
// The files are made by the benchmark itself in the temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "stripfile/strip_image_file.h"

namespace {

constexpr uint32_t kWidth = 16384;
constexpr uint32_t kBand = 256;

class NullReporter final : public vexlor::Reporter {
 public:
  void messageBox(std::string_view, std::string_view) override {}
  void print(std::string_view) override {}
};

// Resets the peak resident size of the process (Linux clear_refs 5) and reads it back (VmHWM).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string pathFor(uint32_t height) {
  return (std::filesystem::temp_directory_path() / ("vexlor_strip_bench_" + std::to_string(height) + ".tif")).string();
}

struct Cleanup {
  std::vector<std::string> paths;
  ~Cleanup() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
} cleanup;

void fillBand(std::vector<uint8_t>& band, uint32_t start) {
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>((i % kWidth) * 3 + (start + i / kWidth));
}

// Writes the file through StripImageFile; returns false on failure.
bool writeImage(const std::string& path, uint32_t height, std::vector<uint8_t>& band) {
  NullReporter reporter;
  vexlor::StripImageFile dst(reporter);
  vexlor::StripImageInfo info;
  info.width = kWidth;
  info.height = height;
  info.bitsPerPixel = 8;
  info.rowStride = kWidth;
  info.headerBlockLength = 54 + 1024;
  vexlor::ImageHeaderBlock header;
  auto* h = header.bytes.data();
  h[0] = 'B', h[1] = 'M';
  std::memcpy(h + 18, &info.width, 4);
  std::memcpy(h + 22, &info.height, 4);
  h[28] = 8;
  for (int i = 0; i < 256; ++i) h[54 + 4 * i] = h[55 + 4 * i] = h[56 + 4 * i] = static_cast<uint8_t>(i);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = dst.WriteHeader(f, info, vexlor::kKindTiff, header).ok();
  for (uint32_t s = 0; ok && s < height; s += kBand) {
    fillBand(band, s);
    ok = dst.WriteRows(f, info, vexlor::kKindTiff, s, kBand, band).ok();
  }
  return std::fclose(f) == 0 && ok;
}

const std::string& imageOf(uint32_t height) {
  static std::map<uint32_t, std::string> made;
  auto it = made.find(height);
  if (it != made.end()) return it->second;
  const std::string path = pathFor(height);
  std::vector<uint8_t> band(size_t{kWidth} * kBand);
  if (!writeImage(path, height, band)) std::fprintf(stderr, "could not write %s\n", path.c_str());
  cleanup.paths.push_back(path);
  return made[height] = path;
}

void finish(benchmark::State& state, uint32_t height, double peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * height);
  state.counters["peak_rss_MiB"] = peak;
}

void BM_WriteStripImageFile(benchmark::State& state) {
  const uint32_t height = static_cast<uint32_t>(state.range(0));
  const std::string path = pathFor(height) + ".out";
  cleanup.paths.push_back(path);
  std::vector<uint8_t> band(size_t{kWidth} * kBand);
  resetPeak();
  for (auto _ : state) {
    if (!writeImage(path, height, band)) state.SkipWithError("write failed");
  }
  finish(state, height, peakMiB());
}

void BM_ReadStripImageFile(benchmark::State& state) {
  const uint32_t height = static_cast<uint32_t>(state.range(0));
  const std::string& path = imageOf(height);
  std::vector<uint8_t> band(size_t{kWidth} * kBand);
  NullReporter reporter;
  uint64_t sum = 0;
  resetPeak();
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    vexlor::StripImageFile src(reporter);
    vexlor::StripImageInfo info;
    vexlor::ImageHeaderBlock header;
    bool ok = f && src.Open(f, vexlor::kKindTiff, info, header).ok();
    for (uint32_t s = 0; ok && s < height; s += kBand) {
      ok = src.ReadRows(f, vexlor::kKindTiff, info, s, kBand, band).ok();
      sum += band[s % band.size()];
    }
    if (f) std::fclose(f);
    if (!ok) state.SkipWithError("read failed");
  }
  benchmark::DoNotOptimize(sum);
  finish(state, height, peakMiB());
}

// Second argument 1: libtiff maps the file into memory (its default); 0: it reads it ("rm").
void BM_ReadLibtiffEncodedStrip(benchmark::State& state) {
  const uint32_t height = static_cast<uint32_t>(state.range(0));
  const char* mode = state.range(1) ? "r" : "rm";
  const std::string& path = imageOf(height);
  std::vector<uint8_t> band(size_t{kWidth} * kBand);
  TIFFSetWarningHandler(nullptr);
  uint64_t sum = 0;
  resetPeak();
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif) {
      state.SkipWithError("libtiff could not open the file");
      break;
    }
    const tmsize_t stripSize = TIFFStripSize(tif);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    // Each band's strips decoded straight into the band buffer, as the strip reader does.
    size_t fill = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
      if (fill + static_cast<size_t>(stripSize) > band.size()) {
        sum += band[fill / 2];
        fill = 0;
      }
      const tmsize_t got = TIFFReadEncodedStrip(tif, s, band.data() + fill, stripSize);
      if (got < 0) {
        state.SkipWithError("libtiff read failed");
        break;
      }
      fill += static_cast<size_t>(got);
    }
    TIFFClose(tif);
  }
  benchmark::DoNotOptimize(sum);
  finish(state, height, peakMiB());
}

BENCHMARK(BM_WriteStripImageFile)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadStripImageFile)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLibtiffEncodedStrip)->ArgsProduct({{4096, 16384}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
