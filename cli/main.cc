// Entry point of the `vexlor` command-line host.
#include <malloc.h>

#include "cli/commands.h"
#include "cli/outputs.h"

int main(int argc, char** argv) {
  // A command frees its blocks only shortly before it exits, so the allocator keeps them
  // rather than give them back to the kernel (unmapping a block, trimming the heap): every
  // return changes the page tables, and on a virtual machine the TLB flush that follows costs
  // up to a millisecond. Blocks up to 32 MiB come from the heap and are reused there.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  vexlor::cli::installSignalCleanup();
  return vexlor::cli::run(argc, argv, stdout, stderr);
}
