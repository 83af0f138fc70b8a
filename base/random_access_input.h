// Bytes read at any offset from a file, a block of memory or a caller's own reader, so that
// the readers of compressed files need not care where the file lives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "base/status.h"

namespace vexlor {

class RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;
  // Bytes the input holds; fixed for its life.
  virtual uint64_t size() const = 0;
  // Fills out with the bytes at offset; fails (kIo) unless every byte could be read.
  virtual Status readAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

// A file opened for reading; it is closed with the input.
Status openFileInput(const std::string& path, std::unique_ptr<RandomAccessInput>* out);
// A stream someone else keeps open (and positions as it likes between reads).
Status borrowFileInput(std::FILE* file, std::unique_ptr<RandomAccessInput>* out);
// Bytes that outlive the input; nothing is copied.
std::unique_ptr<RandomAccessInput> memoryInput(std::span<const uint8_t> bytes);

}  // namespace vexlor
