// The command line's checks on its files, kept apart from the commands so that every command
// (and any later front end over the same library) goes through the same ones: a source that
// cannot be opened is named with the system's reason, a destination never replaces its own
// source, and a run stopped by a signal leaves no temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace vexlor::cli {

// SIGINT, SIGTERM and SIGHUP remove the temporary files that have a name (base/file_io.h and
// ScratchFile) and exit with 128 + the signal's number (130, 143, 129). SIGXFSZ and SIGPIPE
// are ignored, so that a file-size limit or a reader that went away fails the write (EFBIG,
// EPIPE), which is then reported, instead of killing the process with its temporary files in
// place.
void installSignalCleanup();

// Empty when destination may be written while source is read; otherwise why not: both names
// are one file (same device and inode, so hard links and other spellings count).
std::string sameFileReason(const std::string& source, const std::string& destination);

// Empty when path can be opened for reading; otherwise "cannot open 'path': <reason>".
std::string unreadableReason(const std::string& path);

// A file of the command line's own in $TMPDIR (else /tmp), named vexlor-XXXXXX<suffix>: it
// stands in for standard input or output, or gives a source a name with the ending the control
// expects. Removed when the object goes, or by the signal handler.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // An empty regular file.
  Status create(const std::string& suffix);
  // A symbolic link to target (an absolute path).
  Status createLink(const std::string& target, const std::string& suffix);
  // Empty until created.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int listed_ = -1;
};

// All of standard input.
Status readStandardInput(std::vector<uint8_t>* out);
// The whole file to standard output ("-") or into an existing file, FIFO or device.
Status copyFileTo(const std::string& path, const std::string& destination);
// The path from the root, for links made elsewhere.
std::string absolutePath(const std::string& path);

}  // namespace vexlor::cli
