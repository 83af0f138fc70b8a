// Baseline JPEG decoding speed on a 2048 × 2048 4:2:0 photo mosaic (made by
// bench/jpeg_compare.py, path in VEXLOR_JPEG_BENCH_FILE), beside libjpeg-turbo in-process with
// its integer IDCT. Throughput counts pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "formats/jpeg_decoder.h"

namespace vexlor {
namespace {

const std::vector<uint8_t>& input() {
  // Read once for the whole process; stays empty when the variable is unset or the file cannot be
  // read, so every benchmark then skips.
  static const std::vector<uint8_t> file = [] {
    const char* path = std::getenv("VEXLOR_JPEG_BENCH_FILE");
    if (path == nullptr) return std::vector<uint8_t>{};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return file;
}

// Each benchmark checks this before its loop, so a missing file reports the hint instead of timing
// nothing.
bool haveInput(benchmark::State& state) {
  if (!input().empty()) return true;
  state.SkipWithError("set VEXLOR_JPEG_BENCH_FILE (bench/jpeg_compare.py makes the mosaic)");
  return false;
}

void BM_DecodeJpegFile(benchmark::State& state) {
  if (!haveInput(state)) return;
  uint64_t pixels = 0;
  for (auto _ : state) {
    DecodedJpeg out;
    const Status status = decodeJpegFile(input(), out);
    if (!status.ok()) {
      state.SkipWithError(status.message());
      return;
    }
    benchmark::DoNotOptimize(out.pixels.data());
    // Pixels are summed per iteration, so items per second is pixels decoded per second whatever
    // the image size.
    pixels += uint64_t{out.width} * out.height;
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}
BENCHMARK(BM_DecodeJpegFile)->Unit(benchmark::kMillisecond);

// What `djpeg -dct int` does short of writing the file: RGB rows, default upsampling.
void BM_LibjpegTurboIslow(benchmark::State& state) {
  if (!haveInput(state)) return;
  uint64_t pixels = 0;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // With the standard error manager a fatal libjpeg error ends the process rather than
    // returning, so a bad input stops the run.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, input().data(), static_cast<unsigned long>(input().size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set after jpeg_read_header, which resets the decompression parameters to their defaults; set
    // before it, the choice would be lost.
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
    std::vector<uint8_t> rows(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      // One scanline per call, written at the row the decoder reports next; 2048 wide RGB gives
      // rowBytes 6144.
      JSAMPROW row = rows.data() + rowBytes * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Read before jpeg_destroy_decompress, after which cinfo may no longer be used.
    pixels += uint64_t{cinfo.output_width} * cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}
BENCHMARK(BM_LibjpegTurboIslow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexlor

BENCHMARK_MAIN();
