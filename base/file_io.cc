// Whole-file reads and write-beside-then-rename output files.
#include "base/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

namespace vexlor {
namespace {

constexpr const char kCreateFailed[] = "cannot create";
constexpr const char kWriteFailed[] = "cannot write";
constexpr const char kReplaceFailed[] = "cannot replace";

// Temporary outputs (and hosts' scratch files) that exist under a name, for
// removePendingOutputs(). This is the one
// process-wide table of the component: a signal handler can reach nothing else. Slots hold
// 0 free, 1 being filled, 2 a path to remove.
struct PendingOutput {
  std::atomic<int> state{0};
  char path[PATH_MAX]{};
};
constexpr int kPendingSlots = 16;
// Constant-initialised, so it lies in zeroed pages that no start-up code touches: a dynamic
// initialiser would fault in every page of the table in each program before main.
constinit PendingOutput pendingOutputs[kPendingSlots];

// The file a chain of symbolic links ends at (the path itself when it is no link).
Status followLinks(const std::string& path, std::string* out) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = p;
      return Status::Ok();
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), link, sizeof link);
    if (n < 0 || n == sizeof link) return IoError(kCreateFailed, n < 0 ? errno : ENAMETOOLONG);
    const std::string to(link, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
  }
  return IoError(kCreateFailed, ELOOP);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string siblingName(const std::string& target) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = target + ".";
  for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

}  // namespace

namespace {

// Opens a regular file of at most maxBytes for reading; its length goes to *size.
Status openForReading(const std::string& path, uint64_t maxBytes, int* fd, size_t* size) {
  const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return IoError("cannot open", errno);
  struct stat st {};
  if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    return S_ISDIR(st.st_mode) ? IoError("cannot read", EISDIR) : IoError("not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(f);
    return Unsupported("file too large");
  }
  *fd = f;
  *size = static_cast<size_t>(st.st_size);
  return Status::Ok();
}

// Reads exactly size bytes into to. A file that ends early fails with EIO.
Status readExactly(int fd, uint8_t* to, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, to + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return IoError("cannot read", n < 0 ? errno : EIO);
    got += static_cast<size_t>(n);
  }
  return Status::Ok();
}

// readExactly, then closes fd.
Status readAndClose(int fd, uint8_t* to, size_t size) {
  const Status s = readExactly(fd, to, size);
  ::close(fd);
  return s;
}

}  // namespace

Status readWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t maxBytes) {
  int fd = -1;
  size_t size = 0;
  VEXLOR_RETURN_IF_ERROR(openForReading(path, maxBytes, &fd, &size));
  out->resize(size);
  return readAndClose(fd, out->data(), size);
}

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

// A block of at least `smallest` bytes takes whole large pages, its last one included.
uint8_t* allocateBlock(size_t bytes, size_t smallest) {
  if (bytes < smallest) return static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (bytes > std::numeric_limits<size_t>::max() - kLargePage) return nullptr;
  const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = nullptr;
  if (posix_memalign(&block, kLargePage, rounded) != 0) return nullptr;
  // Only advice: where the kernel has no large pages the block works as any other.
  (void)::madvise(block, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(block);
}

}  // namespace

uint8_t* allocateLarge(size_t bytes) { return allocateBlock(bytes, 2 * kLargePage); }

uint8_t* allocateWorking(size_t bytes) { return allocateBlock(bytes, kLargePage / 8); }

void populateForWriting(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes == 0) return;
  // Whole pages: the ones the range shares with its neighbours are mapped already.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

Status readWholeFile(const std::string& path, LargeBlock* out, size_t* size, uint64_t maxBytes) {
  int fd = -1;
  size_t length = 0;
  VEXLOR_RETURN_IF_ERROR(openForReading(path, maxBytes, &fd, &length));
  LargeBlock block(allocateWorking(length));
  if (!block) {
    ::close(fd);
    return OutOfMemory("out of memory");
  }
  populateForWriting(block.get(), length);
  VEXLOR_RETURN_IF_ERROR(readAndClose(fd, block.get(), length));
  *out = std::move(block);
  *size = length;
  return Status::Ok();
}

SequentialFile::~SequentialFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status SequentialFile::open(const std::string& path, uint64_t maxBytes) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return openForReading(path, maxBytes, &fd_, &size_);
}

Status SequentialFile::read(std::span<uint8_t> to) {
  if (fd_ < 0) return IoError("cannot read", EBADF);
  return readExactly(fd_, to.data(), to.size());
}

std::string fileMessage(const std::string& path, const Status& s) {
  if (s.systemError() != 0) return std::string(s.message()) + " '" + path + "': " + std::strerror(s.systemError());
  return "'" + path + "': " + s.message();
}

bool isOutputFailure(const Status& s) {
  // Writers that fill an AtomicFile's stream themselves report their failures in its words.
  for (const char* m : {kCreateFailed, kWriteFailed, kReplaceFailed})
    if (s.code() == StatusCode::kIo && std::strcmp(s.message(), m) == 0) return true;
  return false;
}

AtomicFile::~AtomicFile() { discard(); }

Status AtomicFile::open(const std::string& destination) {
  discard();
  direct_ = false;
  error_ = 0;
  if (destination.empty()) return IoError(kCreateFailed, ENOENT);
  struct stat st {};
  const bool exists = ::stat(destination.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return IoError(kCreateFailed, errno);
  if (exists && S_ISDIR(st.st_mode)) return IoError(kCreateFailed, EISDIR);
  // A device, FIFO or socket: written where it is, never replaced.
  if (exists && !S_ISREG(st.st_mode)) return openDirect(destination, 0);

  VEXLOR_RETURN_IF_ERROR(followLinks(destination, &target_));
  // A link the kernel resolves to something its text does not name (/dev/stdout, /proc/self/fd/1
  // when standard output is a file that has no name any more) is written where it leads.
  struct stat reached {};
  if (exists && (::stat(target_.c_str(), &reached) != 0 || reached.st_dev != st.st_dev || reached.st_ino != st.st_ino))
    return openDirect(destination, O_TRUNC);
  // An unnamed file in the target's directory, linked in at commit; where the file system
  // cannot make one, a named sibling.
  int fd = ::open(directoryOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      tempPath_ = siblingName(target_);
      slot_ = listPendingOutput(tempPath_);
      fd = ::open(tempPath_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0) {
        const int error = errno;
        unlistPendingOutput(&slot_);
        tempPath_.clear();
        if (error != EEXIST) return IoError(kCreateFailed, error);
      }
    }
  }
  if (fd < 0) return IoError(kCreateFailed, errno);
  // A replaced file keeps its permissions; a new one gets those of a plainly created file.
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    discard();
    return IoError(kCreateFailed, error);
  }
  return Status::Ok();
}

Status AtomicFile::openDirect(const std::string& destination, int flags) {
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) return IoError(kCreateFailed, errno);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    return IoError(kCreateFailed, error);
  }
  direct_ = true;
  return Status::Ok();
}

Status AtomicFile::failWrite(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return IoError(kWriteFailed, error_);
}

Status AtomicFile::write(std::span<const uint8_t> bytes) {
  if (!file_) return IoError(kWriteFailed, EBADF);
  if (error_ != 0) return IoError(kWriteFailed, error_);
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return failWrite(errno);
  return Status::Ok();
}

Status AtomicFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!file_) return IoError(kWriteFailed, EBADF);
  if (error_ != 0) return IoError(kWriteFailed, error_);
  if (offset > uint64_t{std::numeric_limits<off_t>::max()}) return failWrite(EFBIG);
  errno = 0;
  if (::ftello(file_) != static_cast<off_t>(offset) && ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
    return failWrite(errno);
  return write(bytes);
}

Status AtomicFile::commit() {
  if (!file_) return IoError(kWriteFailed, EBADF);
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) (void)failWrite(errno);
  if (error_ != 0) {
    const Status failed = IoError(kWriteFailed, error_);
    discard();
    return failed;
  }
  if (direct_) {
    const int closed = std::fclose(file_);
    const int error = errno;
    file_ = nullptr;
    return closed == 0 ? Status::Ok() : IoError(kWriteFailed, error);
  }
  if (tempPath_.empty()) {
    // Give the unnamed file a name beside the target, listed until it has been renamed.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file_));
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      tempPath_ = siblingName(target_);
      slot_ = listPendingOutput(tempPath_);
      // Straight from the descriptor where the kernel lets us (Linux 6.10 on, for the file's own
      // opener; before, only with the privilege to read any folder), else through /proc, whose
      // path walk costs several times the link itself (0.14 ms against 0.02 ms).
      error = ::linkat(fileno(file_), "", AT_FDCWD, tempPath_.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
      if (error == ENOENT || error == EPERM)
        error = ::linkat(AT_FDCWD, self, AT_FDCWD, tempPath_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      if (error != 0) {
        unlistPendingOutput(&slot_);
        tempPath_.clear();
      }
    }
    if (error != 0) {
      discard();
      return IoError(kReplaceFailed, error);
    }
  }
  const bool closed = std::fclose(file_) == 0;
  int error = errno;
  file_ = nullptr;
  if (closed) error = std::rename(tempPath_.c_str(), target_.c_str()) == 0 ? 0 : errno;
  if (!closed || error != 0) {
    discard();
    return IoError(closed ? kReplaceFailed : kWriteFailed, error);
  }
  tempPath_.clear();
  unlistPendingOutput(&slot_);
  return Status::Ok();
}

void AtomicFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  unlistPendingOutput(&slot_);
}

Status writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes) {
  AtomicFile f;
  VEXLOR_RETURN_IF_ERROR(f.open(destination));
  VEXLOR_RETURN_IF_ERROR(f.write(bytes));
  return f.commit();
}

int listPendingOutput(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (!pendingOutputs[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(pendingOutputs[i].path, path.c_str(), path.size() + 1);
    pendingOutputs[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;  // more outputs at once than slots: that one is simply not listed
}

void unlistPendingOutput(int* slot) {
  if (*slot >= 0) pendingOutputs[*slot].state.store(0, std::memory_order_release);
  *slot = -1;
}

void removePendingOutputs() {
  for (PendingOutput& p : pendingOutputs)
    if (p.state.load(std::memory_order_acquire) == 2) ::unlink(p.path);
}

}  // namespace vexlor
