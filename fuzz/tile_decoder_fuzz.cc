// Feeds arbitrary bytes to the tile decoder: the first four bytes give the tile width and height
// (16-bit little-endian each), the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "codec/tile_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = vexlor::loadU16Le(data);
  const uint32_t height = vexlor::loadU16Le(data + 2);
  // Tiles of a real stream are at most a few hundred thousand samples; larger sizes only make
  // the fuzzer slow. Sizes the decoder must refuse still reach it.
  if (uint64_t{width} * height > (uint64_t{1} << 18)) return 0;
  const std::vector<uint8_t> payload(data + 4, data + size);  // exactly sized: overreads show
  std::vector<int16_t> out(static_cast<size_t>(width) * height);
  vexlor::TileDecoder decoder;
  const vexlor::Status first = decoder.decodeTile(payload, out, height, width);
  if (first.ok()) {
    // Decoding is repeatable with the same decoder.
    std::vector<int16_t> again(out.size());
    const vexlor::Status second = decoder.decodeTile(payload, again, height, width);
    if (!second.ok() || again != out) std::abort();
  }
  return 0;
}
