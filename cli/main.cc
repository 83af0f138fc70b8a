// Entry point of the `vexlor` command-line host.
#include "cli/commands.h"
#include "cli/outputs.h"

int main(int argc, char** argv) {
  vexlor::cli::installSignalCleanup();
  return vexlor::cli::run(argc, argv, stdout, stderr);
}
