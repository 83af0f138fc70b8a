// What every command of the command-line host shares: its streams, the options that apply to
// all commands, and the ways it ends (success, failure with a reason, usage error).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::cli {

inline constexpr int kOk = 0, kFailed = 1, kUsage = 2;

struct Context {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::string modulePath;  // --module; empty: the installed control, looked for only when used
  bool quiet = false;    // -q: no summary lines, no warnings
  bool verbose = false;  // -v: also what the control said on success
  bool chinese = false;  // the locale asks for the component's messages as they were written
  bool viaControl = false;  // --control (or --module): through the control's methods, not libvexlor
  unsigned threads = 0;     // --threads, else VEXLOR_THREADS, else every processor
  bool progressBar = true;  // for streamed images, when standard error is a terminal
  std::string command;   // the command being run, for its usage text
};

// "vexlor: <why>" on standard error; kFailed.
int fail(const Context& c, const std::string& why);
// "vexlor: <why>" and the command's usage on standard error; kUsage.
int usage(const Context& c, const std::string& why);
// "vexlor: warning: <what>" on standard error unless -q.
void warn(const Context& c, const std::string& what);
// A line on standard error unless -q (summaries).
void note(const Context& c, const std::string& line);
// One of the component's messages as the locale wants it.
std::string localised(const Context& c, std::string_view message);

// The arguments of one command: options it allows and the file names, in order.
struct Args {
  std::vector<std::string> files;
  std::optional<float> quality, ratio;
  std::optional<uint32_t> width, height, bands;
  bool json = false;
  std::optional<std::string> window;  // --window X,Y,W,H as given
};

enum Allowed : unsigned {
  kAllowRate = 1,      // --quality Q | --ratio R
  kAllowGeometry = 2,  // --width W --height H --bands B
  kAllowJson = 4,      // --json
  kAllowWindow = 8,    // --window X,Y,W,H
};

// Parses argv[first..]: the options allowed, "--" ending them, "-" as a file name. Returns an
// empty string or what is wrong (a usage error).
std::string parseArgs(int argc, char** argv, int first, unsigned allowed, Args* a);

// A plain decimal number (digits, at most one point; no sign, exponent, hex, inf or nan).
std::optional<float> parseDecimal(std::string_view text);

class ControlHost;
// Loads the module and creates the control; on failure says why and returns false.
bool openControl(const Context& c, ControlHost* host);

// The commands other than the memory ones, each given argv with argv[1] the command.
int compressFiles(const Context& c, int argc, char** argv);
int decompressFiles(const Context& c, int argc, char** argv);
int preview(const Context& c, int argc, char** argv);
int info(const Context& c, int argc, char** argv);

}  // namespace vexlor::cli
