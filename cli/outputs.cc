// Signal cleanup, the same-file refusal, scratch files and the standard streams of the
// command line.
#include "cli/outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/file_io.h"
#include "vexlor/vexlor.h"

namespace vexlor::cli {
namespace {

// Removes the listed outputs and the library's temporary files, then calls _exit, which skips
// atexit handlers and stdio flushing; SIGINT (2) exits 130.
extern "C" void removeOutputsAndExit(int signal) {
  removePendingOutputs();
  vexlor_remove_temporary_files();
  _exit(128 + signal);
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = removeOutputsAndExit;
  sigemptyset(&action.sa_mask);
  // The other two signals are blocked while the handler runs, so a second Ctrl-C or SIGTERM cannot
  // cut the cleanup short.
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

std::string sameFileReason(const std::string& source, const std::string& destination) {
  struct stat a {}, b {};
  // Any stat failure (often a destination that does not exist yet) or a non-regular destination
  // such as a FIFO or /dev/stdout raises no objection.
  if (::stat(source.c_str(), &a) != 0 || ::stat(destination.c_str(), &b) != 0 || !S_ISREG(b.st_mode)) return {};
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return {};
  return "'" + source + "' and '" + destination + "' are the same file";
}

std::string unreadableReason(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the descriptor is closed at
  // once, since only openability is tested.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fileMessage(path, IoError("cannot open", errno));
  ::close(fd);
  return {};
}

ScratchFile::~ScratchFile() {
  // Unlinks the file, then drops its entry from the pending list.
  if (!path_.empty()) ::unlink(path_.c_str());
  unlistPendingOutput(&listed_);
}

namespace {

// An empty TMPDIR counts as unset.
std::string scratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Tries names until make() succeeds or fails otherwise than by the name being taken.
template <typename Make>
Status makeScratch(std::string* path, int* listed, const std::string& suffix, Make make) {
  // 62 characters, six picks per name, up to 100 names; the name is listed before make() runs, so
  // a signal arriving between creation and return still removes it.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = scratchFolder() + "/vexlor-";
    // sizeof kChars - 1 leaves out the terminating NUL, so it is never picked.
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    name += suffix;
    int token = listPendingOutput(name);
    if (make(name)) {
      *path = name;
      *listed = token;
      return Status::Ok();
    }
    // errno is saved before unlistPendingOutput, which could change it; only EEXIST leads to
    // another attempt.
    const int error = errno;
    unlistPendingOutput(&token);
    if (error != EEXIST) return IoError("cannot create", error);
  }
  return IoError("cannot create", EEXIST);
}

}  // namespace

Status ScratchFile::create(const std::string& suffix) {
  return makeScratch(&path_, &listed_, suffix, [](const std::string& name) {
    // O_EXCL makes a taken name fail with EEXIST instead of opening someone else's file; mode 0600
    // keeps it private.
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  });
}

Status ScratchFile::createLink(const std::string& target, const std::string& suffix) {
  // symlink also fails with EEXIST when the name exists, so makeScratch's retry rule fits both
  // kinds.
  return makeScratch(&path_, &listed_, suffix,
                     [&](const std::string& name) { return ::symlink(target.c_str(), name.c_str()) == 0; });
}

Status readStandardInput(std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buffer[65536];
  for (;;) {
    // Reads descriptor 0 in 64 KiB pieces until end of file, retrying on EINTR.
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0) return Status::Ok();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError("cannot read", errno);
    out->insert(out->end(), buffer, buffer + n);
  }
}

Status copyFileTo(const std::string& path, const std::string& destination) {
  // "-" writes to descriptor 1, which is left open; there is no O_CREAT, so any other destination
  // must already exist and is truncated.
  const int to = destination == "-" ? 1 : ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (to < 0) return IoError("cannot open", errno);
  const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Status result = from < 0 ? IoError("cannot open", errno) : Status::Ok();
  uint8_t buffer[65536];
  while (result.ok()) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = IoError("cannot read", errno);
    // End of file or a read error ends the loop; a read error has already been stored in result.
    if (n <= 0) break;
    // Loops over partial writes; EINTR is retried because only other errors set result.
    for (ssize_t done = 0; done < n && result.ok();) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) result = IoError("cannot write", errno);
      if (w > 0) done += w;
    }
  }
  if (from >= 0) ::close(from);
  // A close failure on the destination counts as a write error, but only if nothing failed
  // earlier.
  if (to != 1 && ::close(to) != 0 && result.ok()) result = IoError("cannot write", errno);
  return result;
}

std::string absolutePath(const std::string& path) {
  // A relative path is joined to the working directory without normalising "." or ".."; if getcwd
  // fails, the path comes back unchanged.
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace vexlor::cli
