// Feeds arbitrary bytes to decompressStream with an output bounded by the image the header
// claims (capped), so every read and write of the stream walk is exercised.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "codec/codec_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> stream(data, size);
  size_t outSize = 4096;
  if (size >= vexlor::StreamHeader::kSize) {
    const vexlor::StreamHeader h = vexlor::StreamHeader::read(data);
    const uint64_t want = uint64_t{h.width} * h.height * (h.colour ? 3 : 1);
    // Keep memory small; an output too small for the image must be refused cleanly.
    outSize = static_cast<size_t>(want <= (uint64_t{1} << 22) ? want : 4096);
  }
  std::vector<uint8_t> out(outSize);
  (void)vexlor::decompressStream(stream, out);
  return 0;
}
