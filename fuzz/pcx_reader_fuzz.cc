// Feeds arbitrary bytes to the PCX loader; what loads must survive our own encoder and
// decoder index for index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/pcx_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const vexlor::ImageLimits limits = vexlor::fuzzLimits(4096, uint64_t{1} << 20, uint64_t{16} << 20);
  vexlor::LoadedImage record;
  if (!vexlor::loadPcxData(file, record, limits).ok()) {
    if (!record.pixels.empty()) std::abort();
    return 0;
  }
  const uint32_t w = static_cast<uint32_t>(record.width), h = static_cast<uint32_t>(record.height);
  vexlor::PackedDib dib;
  if (!vexlor::makePackedDib(w, h, 8, 256, record.pixels.size(), dib).ok()) std::abort();
  std::memcpy(vexlor::dibBits(dib).data(), record.pixels.data(), record.pixels.size());
  std::vector<uint8_t> encoded;
  if (!vexlor::encodePcx(dib, encoded).ok()) std::abort();
  vexlor::LoadedImage again;
  if (!vexlor::loadPcxData(encoded, again, limits).ok()) std::abort();
  // Pad bytes of the record's rows are not part of the image.
  const size_t stride = record.pixels.size() / h;
  for (size_t y = 0; y < h; ++y)
    if (std::memcmp(&again.pixels[y * stride], &record.pixels[y * stride], w) != 0) std::abort();
  return 0;
}
