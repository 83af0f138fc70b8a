// Entry point of the `vexlor` command-line host.
#include "cli/commands.h"

int main(int argc, char** argv) { return vexlor::cli::run(argc, argv, stdout, stderr); }
