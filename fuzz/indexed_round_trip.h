// The check the palette-image loader targets share: arbitrary bytes go to the loader, and what
// loads must survive our own encoder and loader index for index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "formats/loaded_image.h"

namespace vexlor {

using FuzzLoad = Status (*)(std::span<const uint8_t> file, LoadedImage& record, const ImageLimits& limits);
using FuzzEncode = Status (*)(const PackedDib& dib, std::vector<uint8_t>& out);

// With keepsRowPadding, the bytes after each row's width must come back too; without, only the
// width's pixels of each row are compared.
inline int indexedRoundTrip(const uint8_t* data, size_t size, FuzzLoad load, FuzzEncode encode,
                            bool keepsRowPadding) {
  const std::vector<uint8_t> file(data, data + size);
  const ImageLimits limits = fuzzLimits(4096, uint64_t{1} << 20, uint64_t{16} << 20);
  LoadedImage record;
  if (!load(file, record, limits).ok()) {
    if (!record.pixels.empty()) std::abort();
    return 0;
  }
  const uint32_t w = static_cast<uint32_t>(record.width), h = static_cast<uint32_t>(record.height);
  PackedDib dib;
  if (!makePackedDib(w, h, 8, 256, record.pixels.size(), dib).ok()) std::abort();
  std::memcpy(dibBits(dib).data(), record.pixels.data(), record.pixels.size());
  std::vector<uint8_t> encoded;
  if (!encode(dib, encoded).ok()) std::abort();
  LoadedImage again;
  if (!load(encoded, again, limits).ok()) std::abort();
  if (keepsRowPadding) {
    if (again.pixels != record.pixels) std::abort();
    return 0;
  }
  const size_t stride = record.pixels.size() / h;
  for (size_t y = 0; y < h; ++y)
    if (std::memcmp(&again.pixels[y * stride], &record.pixels[y * stride], w) != 0) std::abort();
  return 0;
}

}  // namespace vexlor
