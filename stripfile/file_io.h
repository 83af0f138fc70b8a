// Positioned reads and writes on a caller's stdio stream, with 64-bit offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdio.h>  // fseeko, ftello

namespace vexlor {

// Size of the file behind the stream, or -1 when it cannot be told.
inline int64_t streamSize(std::FILE* f) {
  if (::fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ::ftello(f);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

// True when exactly n bytes were read at offset.
inline bool readAt(std::FILE* f, uint64_t offset, void* dst, size_t n) {
  if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return n == 0 || std::fread(dst, 1, n, f) == n;
}

inline bool writeAt(std::FILE* f, uint64_t offset, const void* src, size_t n) {
  if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return n == 0 || std::fwrite(src, 1, n, f) == n;
}

}  // namespace vexlor
