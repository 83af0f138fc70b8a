// Feeds arbitrary bytes to the baseline JPEG decoder as a whole file held in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "formats/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that any read past it shows.
  const std::vector<uint8_t> file(data, data + size);
  // Small limits keep the fuzzer fast; sizes beyond them must still be refused cleanly.
  const vexlor::ImageLimits limits = vexlor::fuzzLimits(2048, uint64_t{1} << 20, uint64_t{16} << 20);
  vexlor::DecodedJpeg out;
  const vexlor::Status status = vexlor::decodeJpegFile(file, out, limits);
  if (status.ok()) {
    if (out.width == 0 || out.height == 0 || out.stride < 3 * uint64_t{out.width} ||
        out.pixels.size() != uint64_t{out.stride} * out.height)
      std::abort();
    // Pad bytes stay zero.
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t p = 3 * out.width; p < out.stride; ++p)
        if (out.pixels[size_t{y} * out.stride + p] != 0) std::abort();
  } else if (!out.pixels.empty()) {
    std::abort();
  }
  return 0;
}
