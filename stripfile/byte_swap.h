// In-place byte swapping of value arrays read from big-endian TIFF files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexlor {

// Reverses every whole group of `width` bytes; a trailing partial group is left alone.
inline void swapGroups(std::span<uint8_t> bytes, size_t width) {
  for (size_t i = 0; i + width <= bytes.size(); i += width) std::reverse(bytes.begin() + i, bytes.begin() + i + width);
}
inline void swapBytes16(std::span<uint8_t> bytes) { swapGroups(bytes, 2); }
inline void swapBytes32(std::span<uint8_t> bytes) { swapGroups(bytes, 4); }
inline void swapBytes64(std::span<uint8_t> bytes) { swapGroups(bytes, 8); }

}  // namespace vexlor
