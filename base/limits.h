// Size limits that every loader and decoder consults; fuzzers tighten them.
#pragma once

#include <cstdint>

namespace vexlor {

struct ImageLimits {
  uint32_t maxWidth = 1u << 20;
  uint32_t maxHeight = 1u << 20;
  uint64_t maxPixels = uint64_t{1} << 34;
  uint64_t maxMemory = uint64_t{8} << 30;  // bytes one image may ask us to allocate

  // True when width × height (× bytes per pixel) stays inside the limits; computed in
  // division form so nothing overflows.
  constexpr bool fits(uint64_t width, uint64_t height, uint64_t bytesPerPixel = 1) const {
    if (width == 0 || height == 0 || width > maxWidth || height > maxHeight) return false;
    if (height > maxPixels / width) return false;
    if (bytesPerPixel != 0 && width * height > maxMemory / bytesPerPixel) return false;
    return true;
  }
};

inline constexpr ImageLimits kDefaultLimits{};

// The tighter limits the fuzz targets run under, so that no input can ask for more memory
// than a fuzzing process has.
constexpr ImageLimits fuzzLimits(uint32_t maxSide, uint64_t maxPixels, uint64_t maxMemory) {
  return ImageLimits{maxSide, maxSide, maxPixels, maxMemory};
}

}  // namespace vexlor
