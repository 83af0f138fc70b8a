// The command-line host: parses arguments and runs one subcommand.
#pragma once

#include <cstdio>

namespace vexlor::cli {

// Exit status: 0 success, 1 failure (one line on err saying why), 2 usage error.
int run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace vexlor::cli
