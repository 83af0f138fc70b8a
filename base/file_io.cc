// Whole-file reads and write-beside-then-rename output files.
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vexlor {

Status readWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t maxBytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return IoError("cannot open file");
  struct stat st {};
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return IoError("not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    std::fclose(f);
    return Unsupported("file too large");
  }
  out->resize(static_cast<size_t>(st.st_size));
  const size_t got = out->empty() ? 0 : std::fread(out->data(), 1, out->size(), f);
  const bool bad = std::ferror(f) != 0 || got != out->size();
  std::fclose(f);
  if (bad) return IoError("cannot read file");
  return Status::Ok();
}

AtomicFile::~AtomicFile() { discard(); }

Status AtomicFile::open(const std::string& destination) {
  discard();
  destination_ = destination;
  tempPath_ = destination + ".XXXXXX";
  std::vector<char> name(tempPath_.begin(), tempPath_.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    tempPath_.clear();
    return IoError("cannot create the output file");
  }
  tempPath_.assign(name.data());
  // Match the permissions a plainly created file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(tempPath_.c_str());
    tempPath_.clear();
    return IoError("cannot create the output file");
  }
  failed_ = false;
  return Status::Ok();
}

Status AtomicFile::write(std::span<const uint8_t> bytes) {
  if (!file_) return IoError("output file is not open");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    return IoError("cannot write the output file");
  }
  return Status::Ok();
}

Status AtomicFile::commit() {
  if (!file_) return IoError("output file is not open");
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed_ || !flushed || !closed) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
    return IoError("cannot write the output file");
  }
  if (std::rename(tempPath_.c_str(), destination_.c_str()) != 0) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
    return IoError("cannot replace the output file");
  }
  tempPath_.clear();
  return Status::Ok();
}

void AtomicFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

Status writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes) {
  AtomicFile f;
  VEXLOR_RETURN_IF_ERROR(f.open(destination));
  VEXLOR_RETURN_IF_ERROR(f.write(bytes));
  return f.commit();
}

}  // namespace vexlor
