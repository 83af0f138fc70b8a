// Feeds arbitrary bytes to the compressed-file reader and decodes what it accepts, as the
// decompression method does before writing the destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "codec/codec_engine.h"
#include "formats/file_methods.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const vexlor::ImageLimits limits = vexlor::fuzzLimits(4096, uint64_t{1} << 20, uint64_t{4} << 20);
  vexlor::LoadedImage record;
  if (!vexlor::readCompressedData(file, record, limits).ok()) {
    if (!record.pixels.empty() || !record.codedData.empty()) std::abort();
    return 0;
  }
  if (record.codedSize != record.codedData.size() || record.sideDataSize != record.sideData.size() ||
      record.pixels.size() != record.fileHeader.rawSize)
    std::abort();
  if (record.codedSize != 0)
    (void)vexlor::decompressStream(std::span<const uint8_t>(record.codedData), record.pixels);
  return 0;
}
