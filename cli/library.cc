// libvexlor's callbacks turned into the command line's reporter calls.
#include "cli/library.h"

namespace vexlor::cli {

// A failed create leaves context_ null, which callers test through get(); the statuses of the
// setters are ignored, and without a reporter no callbacks are installed.
Library::Library(unsigned threads, Reporter* reporter) {
  if (vexlor_context_create(&context_) != VEXLOR_OK) {
    context_ = nullptr;
    return;
  }
  (void)vexlor_set_threads(context_, threads);
  if (reporter == nullptr) return;
  (void)vexlor_set_message_callback(context_, &Library::message, reporter);
  (void)vexlor_set_progress_callback(context_, &Library::progress, reporter);
}

Library::~Library() { vexlor_context_destroy(context_); }

// Alerts go to messageBox with text before title; warnings go to warning; every other kind goes to
// print.
void Library::message(void* user, vexlor_message_kind kind, const char* title, const char* text) {
  Reporter& r = *static_cast<Reporter*>(user);
  switch (kind) {
    case VEXLOR_MESSAGE_ALERT: r.messageBox(text, title); break;
    case VEXLOR_MESSAGE_WARNING: r.warning(text); break;
    default: r.print(text); break;
  }
}

int Library::progress(void* user, uint64_t done, uint64_t total) {
  static_cast<Reporter*>(user)->progress(done, total);
  // Always returns 0 after forwarding the counts to the reporter.
  return 0;
}

}  // namespace vexlor::cli
