// Feeds arbitrary bytes to the GIF loader; what loads must survive our own encoder and
// decoder index for index.
#include "formats/gif_file.h"
#include "fuzz/indexed_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vexlor::indexedRoundTrip(data, size, vexlor::loadGifData, vexlor::encodeGif, true);
}
