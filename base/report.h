// The one place messages leave the component: hosts install a sink of their own
// (the CLI prints to stderr, the sample shows message boxes, tests capture).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlor {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // What the component shows in a message box with an OK button.
  virtual void messageBox(std::string_view text, std::string_view caption) = 0;
  // What the component prints as a line of console output.
  virtual void print(std::string_view text) = 0;
  // Something the user should know although the operation goes on and succeeds (what of the
  // source the output cannot keep). Hosts without a place of their own print it.
  virtual void warning(std::string_view text) { print(text); }
  // How far a long operation has come (steps done of total); hosts may show it or not.
  virtual void progress(uint64_t done, uint64_t total) {
    (void)done;
    (void)total;
  }
  // Why an operation failed, in more words than its message box says: one line naming the
  // file and giving the reason ("cannot write 'a.vxl': No space left on device"). Hosts with
  // room for it (the command line) show it; the message boxes stay as they are.
  virtual void explain(std::string_view text) { (void)text; }
};

// Prints to standard output and shows message boxes as lines on standard error.
// Stateless, so one shared instance serves every caller.
Reporter& consoleReporter();

// Keeps everything it is given, for tests and for hosts that show messages later.
class CaptureReporter final : public Reporter {
 public:
  struct Box {
    std::string text;
    std::string caption;
  };
  void messageBox(std::string_view text, std::string_view caption) override {
    boxes.push_back({std::string(text), std::string(caption)});
  }
  void print(std::string_view text) override { prints.emplace_back(text); }
  void warning(std::string_view text) override { warnings.emplace_back(text); }
  void progress(uint64_t done, uint64_t total) override { steps.emplace_back(done, total); }
  void explain(std::string_view text) override { explanations.emplace_back(text); }

  std::vector<Box> boxes;
  std::vector<std::string> explanations;
  std::vector<std::string> prints;
  std::vector<std::string> warnings;
  std::vector<std::pair<uint64_t, uint64_t>> steps;
};

}  // namespace vexlor
