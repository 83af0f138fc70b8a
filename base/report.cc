// Console form of the reporting layer.
#include "base/report.h"

#include <cstdio>

namespace vexlor {
namespace {

class ConsoleReporter final : public Reporter {
 public:
  // Without a caption the box is only its text on one line of standard error; with one, the line
  // reads "caption: text".
  void messageBox(std::string_view text, std::string_view caption) override {
    if (!caption.empty()) std::fprintf(stderr, "%.*s: ", static_cast<int>(caption.size()), caption.data());
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  void warning(std::string_view text) override {
    std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  // Flushed at once so printed text is not held back behind later lines on standard error.
  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

Reporter& consoleReporter() {
  // Built on first call, which C++ makes thread-safe.
  static ConsoleReporter reporter;
  return reporter;
}

}  // namespace vexlor
