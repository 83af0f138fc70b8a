// Feeds arbitrary bytes to the BMP loader as a whole file held in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/bytes.h"
#include "base/report.h"
#include "formats/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);  // exactly the input's size
  const vexlor::ImageLimits limits = vexlor::fuzzLimits(4096, uint64_t{1} << 22, uint64_t{64} << 20);
  vexlor::LoadedImage record;
  vexlor::CaptureReporter reporter;
  if (vexlor::loadBmpData(file, record, limits, &reporter).ok()) {
    const uint64_t rawSize = vexlor::loadedRawSize(record.width, record.height, record.bands);
    if (record.pixels.size() != rawSize || record.sideData.size() != 54 || record.sideDataSize != 54) std::abort();
    if (record.bitCount != 8 && record.bitCount != 24) std::abort();
    // The kept header describes what was loaded.
    const uint8_t* h = record.sideData.data();
    if (vexlor::loadU32Le(h + 18) != static_cast<uint32_t>(record.width) ||
        vexlor::loadU32Le(h + 22) != static_cast<uint32_t>(record.height) ||
        vexlor::loadU16Le(h + 28) != record.bitCount || vexlor::loadU32Le(h + 14) != 40)
      std::abort();
    if (reporter.boxes.size() > 1) std::abort();  // one warning at most
  } else if (!record.pixels.empty() || !reporter.boxes.empty()) {
    std::abort();
  }
  return 0;
}
