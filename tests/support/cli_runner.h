// Running the command-line host inside the test process, with its standard output and error
// captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace vexlor::test {

// Everything written to f, which is then closed.
inline std::string readAll(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

struct CliResult {
  int code;
  std::string out, err;
};

// `vexlor ARGS...` run in process.
inline CliResult runCli(std::vector<std::string> args) {
  args.insert(args.begin(), "vexlor");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = cli::run(static_cast<int>(argv.size()), argv.data(), out, err);
  std::string printed = readAll(out);
  return {code, std::move(printed), readAll(err)};
}

}  // namespace vexlor::test
