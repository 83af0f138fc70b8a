// Decompresses arbitrary bytes as a streamed compressed file into a temporary destination.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/report.h"
#include "codec/streamed_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // mkdtemp fills in the trailing XXXXXX in place, so each run gets its own folder; when that
  // fails, the input is skipped.
  char dir[] = "/tmp/vexlor-fuzz-XXXXXX";
  if (!mkdtemp(dir)) return 0;
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
  if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    vexlor::CaptureReporter quiet;
    (void)vexlor::decompressFileStreamed(in, 0, out, quiet);
  }
  // The destination is removed whether or not decompression created it, so the folder is empty and
  // rmdir can remove it.
  std::remove(out.c_str());
  std::remove(in.c_str());
  rmdir(dir);
  return 0;
}
