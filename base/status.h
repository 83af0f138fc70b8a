// Status values used inside the component: a code saying why, a fixed message and, for
// failures of a system call, the errno value it left.
#pragma once

#include <cstdint>

namespace vexlor {

enum class StatusCode : uint8_t {
  kOk = 0,
  kCorrupt,          // input bytes break the format
  kUnsupported,      // a valid variant this component does not handle
  kOutOfMemory,
  kIo,               // a file could not be opened, read or written
  kTooSmall,         // a caller's buffer cannot hold the result
  kInvalidArgument,  // a caller passed values outside the interface's range
  kCancelled,        // the caller asked a long run to stop
  kLimit,            // an image beyond the size limits in force
};

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr Status(StatusCode code, const char* message, int systemError = 0)
      : code_(code), systemError_(systemError), message_(message) {}

  static constexpr Status Ok() { return Status(); }

  constexpr bool ok() const { return code_ == StatusCode::kOk; }
  constexpr StatusCode code() const { return code_; }
  // Always a string literal; never null.
  constexpr const char* message() const { return message_; }
  // The errno value of the system call that failed, or 0.
  constexpr int systemError() const { return systemError_; }

 private:
  // In this order the value stays 16 bytes, returned in registers.
  StatusCode code_ = StatusCode::kOk;
  int32_t systemError_ = 0;
  const char* message_ = "ok";
};

static_assert(sizeof(Status) == 16);

constexpr Status Corrupt(const char* m) { return Status(StatusCode::kCorrupt, m); }
constexpr Status Unsupported(const char* m) { return Status(StatusCode::kUnsupported, m); }
constexpr Status OutOfMemory(const char* m) { return Status(StatusCode::kOutOfMemory, m); }
constexpr Status IoError(const char* m, int systemError = 0) { return Status(StatusCode::kIo, m, systemError); }
constexpr Status TooSmall(const char* m) { return Status(StatusCode::kTooSmall, m); }
constexpr Status InvalidArgument(const char* m) { return Status(StatusCode::kInvalidArgument, m); }
constexpr Status Cancelled(const char* m) { return Status(StatusCode::kCancelled, m); }
constexpr Status LimitExceeded(const char* m) { return Status(StatusCode::kLimit, m); }

}  // namespace vexlor

#define VEXLOR_RETURN_IF_ERROR(expr)             \
  do {                                           \
    ::vexlor::Status vexlor_status_ = (expr);    \
    if (!vexlor_status_.ok()) return vexlor_status_; \
  } while (0)
