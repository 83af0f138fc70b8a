// Feeds arbitrary bytes to the BMP loader as a whole file held in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);  // exactly the input's size
  const vexlor::ImageLimits limits = vexlor::fuzzLimits(4096, uint64_t{1} << 22, uint64_t{64} << 20);
  vexlor::LoadedImage record;
  if (vexlor::loadBmpData(file, record, limits).ok()) {
    const uint64_t rawSize = vexlor::loadedRawSize(record.width, record.height, record.bands);
    if (record.pixels.size() != rawSize || record.sideData.size() != 54 || record.sideDataSize != 54) std::abort();
  } else if (!record.pixels.empty()) {
    std::abort();
  }
  return 0;
}
