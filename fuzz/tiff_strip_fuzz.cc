// Opens arbitrary bytes as a TIFF and reads all its bands through both row readers: the strip
// walk, or libtiff for the compressions, tiles, planes and BigTIFFs the strip walk leaves to it.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/report.h"
#include "stripfile/strip_image_file.h"

namespace {

class NullReporter final : public vexlor::Reporter {
 public:
  void messageBox(std::string_view, std::string_view) override {}
  void print(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  NullReporter reporter;
  vexlor::ImageLimits limits;
  limits.maxWidth = 1u << 14;
  limits.maxHeight = 1u << 16;
  limits.maxPixels = uint64_t{1} << 24;
  for (int code : {vexlor::kKindTiff, vexlor::kKindGeoTiff}) {
    vexlor::StripImageFile file(reporter, limits);
    vexlor::StripImageInfo info;
    vexlor::ImageHeaderBlock header;
    if (!file.Open(f, vexlor::kKindTiff, info, header).ok()) break;
    // Bands of at most about 1 MiB, the first one short so that later bands start inside strips.
    const uint32_t band = std::max<uint32_t>(1, std::min<uint32_t>(256, (1u << 20) / info.rowStride));
    std::vector<uint8_t> rows(size_t{band} * info.rowStride);
    for (uint32_t start = 0; start < info.height;) {
      const uint32_t n = std::min(start == 0 ? std::max(1u, band / 3) : band, info.height - start);
      if (!file.ReadRows(f, code, info, start, n, rows).ok()) break;
      start += n;
    }
  }
  std::fclose(f);
  return 0;
}
