// Files through fseeko/fread, memory through bounded copies.
#include "base/random_access_input.h"

#include <cstring>
#include <limits>

namespace vexlor {
namespace {

// Seeks before every read, so where an earlier read or the stream's other user left the position
// never matters; owned_ decides whether the destructor closes the stream (openFileInput passes
// true, borrowFileInput false).
class FileInput final : public RandomAccessInput {
 public:
  FileInput(std::FILE* file, bool owned, uint64_t size) : file_(file), owned_(owned), size_(size) {}
  ~FileInput() override {
    if (owned_) std::fclose(file_);
  }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  uint64_t size() const override { return size_; }
  Status readAt(uint64_t offset, std::span<uint8_t> out) override {
    // An empty read succeeds at any offset, even one past the end.
    if (out.empty()) return Status::Ok();
    // Testing offset first keeps size_ - offset from wrapping, and comparing with the remainder
    // never forms offset + size: with size_ 100, offset 90 and 20 bytes, 20 > 10 fails.
    if (offset > size_ || out.size() > size_ - offset) return IoError("read past the end of the compressed file");
    // An offset off_t cannot hold would turn negative in the cast, so it fails first; a short
    // fread, as on a file that shrank since it was measured, fails too.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(out.data(), 1, out.size(), file_) != out.size())
      return IoError("cannot read the compressed file");
    return Status::Ok();
  }

 private:
  std::FILE* file_;
  bool owned_;
  uint64_t size_;
};

class MemoryInput final : public RandomAccessInput {
 public:
  explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Status readAt(uint64_t offset, std::span<uint8_t> out) override {
    if (out.empty()) return Status::Ok();
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
      return IoError("read past the end of the compressed data");
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return Status::Ok();
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Leaves the stream at its end, which is harmless because readAt seeks before every read; the
// length is measured once and stays the input's size.
Status fileLength(std::FILE* file, uint64_t* size) {
  if (fseeko(file, 0, SEEK_END) != 0) return IoError("cannot read the compressed file");
  const off_t end = ftello(file);
  if (end < 0) return IoError("cannot read the compressed file");
  *size = static_cast<uint64_t>(end);
  return Status::Ok();
}

}  // namespace

Status openFileInput(const std::string& path, std::unique_ptr<RandomAccessInput>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return IoError("cannot open the compressed file");
  uint64_t size = 0;
  // No FileInput owns the stream yet, so it is closed here.
  if (const Status s = fileLength(f, &size); !s.ok()) {
    std::fclose(f);
    return s;
  }
  *out = std::make_unique<FileInput>(f, true, size);
  return Status::Ok();
}

Status borrowFileInput(std::FILE* file, std::unique_ptr<RandomAccessInput>* out) {
  uint64_t size = 0;
  VEXLOR_RETURN_IF_ERROR(fileLength(file, &size));
  *out = std::make_unique<FileInput>(file, false, size);
  return Status::Ok();
}

std::unique_ptr<RandomAccessInput> memoryInput(std::span<const uint8_t> bytes) {
  return std::make_unique<MemoryInput>(bytes);
}

}  // namespace vexlor
