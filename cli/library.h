// The command line's way into libvexlor: one context per command, with its thread count, and
// the library's messages and progress handed to a reporter of the command line's own while a
// call runs.
#pragma once

#include "base/report.h"
#include "vexlor/vexlor.h"

namespace vexlor::cli {

class Library {
 public:
  // threads as vexlor_set_threads takes them; reporter may be null (messages dropped).
  Library(unsigned threads, Reporter* reporter);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Null when the context could not be made (out of memory).
  vexlor_context* get() const { return context_; }
  // The message of the last failed call.
  const char* lastError() const { return vexlor_last_error(context_); }

 private:
  static void message(void* user, vexlor_message_kind kind, const char* title, const char* text);
  static int progress(void* user, uint64_t done, uint64_t total);

  vexlor_context* context_ = nullptr;
};

}  // namespace vexlor::cli
