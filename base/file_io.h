// Whole-file reads and crash-safe writes: output goes to a temporary file beside the
// destination and is renamed over it only once complete, so a failure never leaves a
// half-written destination or destroys an existing file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"

namespace vexlor {

// Reads a whole regular file, refusing files larger than maxBytes.
Status readWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t maxBytes = uint64_t{1} << 34);

// A destination written through a temporary sibling. commit() renames it into place; if the
// object is destroyed without a successful commit the temporary file is removed.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status open(const std::string& destination);
  Status write(std::span<const uint8_t> bytes);
  Status commit();
  // Abandons the temporary file; the destination is left as it was.
  void discard();

  std::FILE* stream() { return file_; }
  const std::string& temporaryPath() const { return tempPath_; }

 private:
  std::FILE* file_ = nullptr;
  std::string destination_;
  std::string tempPath_;
  bool failed_ = false;
};

Status writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes);

}  // namespace vexlor
