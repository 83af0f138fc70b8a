// Feeds arbitrary bytes to the PCX loader; what loads must survive our own encoder and
// decoder index for index (pad bytes of the record's rows are not part of the image).
#include "formats/pcx_file.h"
#include "fuzz/indexed_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vexlor::indexedRoundTrip(data, size, vexlor::loadPcxData, vexlor::encodePcx, false);
}
