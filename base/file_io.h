// Whole-file reads and crash-safe writes. A regular destination is written as a temporary file
// beside it and renamed over it only once complete, so a failure never leaves a half-written
// destination or destroys an existing file; a device, FIFO or socket is written directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"

namespace vexlor {

// Reads a whole regular file, refusing files larger than maxBytes. Failures of the system
// carry its errno (Status::systemError).
Status readWholeFile(const std::string& path, std::vector<uint8_t>* out, uint64_t maxBytes = uint64_t{1} << 34);

// A block for a whole image or stream, not zeroed, freed with std::free (so it may be handed to
// callers who free it so). A block of several megabytes starts on a 2 MiB boundary, is rounded
// up to whole 2 MiB pages and is marked for the kernel's transparent large pages where it
// offers them: filling a 12 MB image then takes a few page faults instead of three thousand,
// which on a virtual machine cost more than the copying itself. Null when out of memory; a
// size of 0 gives a 1-byte block.
uint8_t* allocateLarge(size_t bytes);

// allocateLarge for a block that lives only while one call works on it (a stream being decoded,
// rows on their way to a file), which takes large pages from a quarter of a megabyte up. On a
// virtual machine a 4 KiB page costs several microseconds the first time the program touches
// it, mapped in advance or not, so a large page pays from a few dozen small ones on; the memory
// it leaves unused is no concern for a few blocks at a time, as it would be in the blocks
// allocateLarge hands to callers, who may keep many.
uint8_t* allocateWorking(size_t bytes);

// Has the kernel map the pages of [p, p + bytes) in one call, for a buffer below the large-page
// size that is about to be written whole: one system call instead of a page fault for each
// 4 KiB page. Only advice; a kernel without it leaves the pages to fault in as before.
void populateForWriting(void* p, size_t bytes);

struct FreeBlock {
  void operator()(uint8_t* p) const { std::free(p); }
};
using LargeBlock = std::unique_ptr<uint8_t[], FreeBlock>;

// readWholeFile into a block of allocateWorking, without zero-filling it first.
Status readWholeFile(const std::string& path, LargeBlock* out, size_t* size, uint64_t maxBytes = uint64_t{1} << 34);

// A regular file read from its start in pieces, so that a caller can use the first pieces
// while later ones are still to come. It opens and fails as readWholeFile does.
class SequentialFile {
 public:
  SequentialFile() = default;
  ~SequentialFile();
  SequentialFile(const SequentialFile&) = delete;
  SequentialFile& operator=(const SequentialFile&) = delete;

  Status open(const std::string& path, uint64_t maxBytes = uint64_t{1} << 34);
  // The file's length when it was opened.
  size_t size() const { return size_; }
  // Reads the next to.size() bytes; a file that ends before them fails with EIO.
  Status read(std::span<uint8_t> to);

 private:
  int fd_ = -1;
  size_t size_ = 0;
};

// One line naming the file and the reason: "cannot open 'a.bmp': No such file or directory"
// for a failed system call, else "'a.bmp': <message>".
std::string fileMessage(const std::string& path, const Status& s);

// True for the failures of AtomicFile (creating, writing or replacing the destination) and of
// writers that report failures of its stream in its words (IoError("cannot write", errno)),
// so that a caller streaming from one file into another can tell which side failed.
bool isOutputFailure(const Status& s);

// A destination written through a temporary sibling. commit() moves it into place; if the
// object is destroyed without a successful commit the temporary file is removed.
//
// A destination that is a symbolic link is followed: the link's final target is the file
// replaced, and the link stays. A link that leads elsewhere than its text names (/dev/stdout
// on a file that has no name any more) is written directly. A destination that exists and is neither a regular file nor a
// directory (a terminal, /dev/null, a FIFO, a socket) is opened and written directly, never
// unlinked or renamed over; such an output cannot be taken back, and it cannot seek unless the
// device can.
//
// The temporary file has no name while it is written where the file system allows it, so a
// killed process leaves nothing behind; otherwise it is named beside the destination and
// listed for removePendingOutputs().
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status open(const std::string& destination);
  Status write(std::span<const uint8_t> bytes);
  // Writes bytes at offset from the file's start (past its end leaves a hole to fill later);
  // a destination written directly may not be able to seek.
  Status writeAt(uint64_t offset, std::span<const uint8_t> bytes);
  Status commit();
  // Abandons the temporary file; the destination is left as it was (a directly written one
  // keeps what it was given).
  void discard();

  std::FILE* stream() { return file_; }
  // True when the destination is written directly rather than replaced.
  bool direct() const { return direct_; }

 private:
  Status openDirect(const std::string& destination, int flags);
  Status failWrite(int error);

  std::FILE* file_ = nullptr;
  std::string target_;    // the regular file the temporary one replaces
  std::string tempPath_;  // the temporary file's name while it has one
  int slot_ = -1;         // its entry among the pending outputs
  bool direct_ = false;
  int error_ = 0;         // errno of the first failed write
};

Status writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes);

// Lists a file for removePendingOutputs() to remove (a temporary output, or a host's scratch
// file); returns its slot, or -1 when every slot is taken (the file is then not listed).
int listPendingOutput(const std::string& path);
// Takes a listed file off the list; *slot becomes -1. Nothing happens for slot -1.
void unlistPendingOutput(int* slot);

// Removes every temporary output that exists under a name. Safe to call from a signal handler;
// the command line calls it on SIGINT, SIGTERM and SIGHUP before exiting.
void removePendingOutputs();

}  // namespace vexlor
