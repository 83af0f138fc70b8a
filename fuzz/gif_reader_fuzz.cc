// Feeds arbitrary bytes to the GIF loader; what loads must survive our own encoder and
// decoder index for index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/gif_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const vexlor::ImageLimits limits = vexlor::fuzzLimits(4096, uint64_t{1} << 20, uint64_t{16} << 20);
  vexlor::LoadedImage record;
  if (!vexlor::loadGifData(file, record, limits).ok()) {
    if (!record.pixels.empty()) std::abort();
    return 0;
  }
  const uint32_t w = static_cast<uint32_t>(record.width), h = static_cast<uint32_t>(record.height);
  vexlor::PackedDib dib;
  if (!vexlor::makePackedDib(w, h, 8, 256, record.pixels.size(), dib).ok()) std::abort();
  std::memcpy(vexlor::dibBits(dib).data(), record.pixels.data(), record.pixels.size());
  std::vector<uint8_t> encoded;
  if (!vexlor::encodeGif(dib, encoded).ok()) std::abort();
  vexlor::LoadedImage again;
  if (!vexlor::loadGifData(encoded, again, limits).ok() || again.pixels != record.pixels) std::abort();
  return 0;
}
