// Every header of a compressed file, stream or bare streamed file, read from bytes in memory
// and checked against each other, for vexlor_inspect and vexlor_inspect_directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/stream_format.h"
#include "vexlor/vexlor.h"

namespace vexlor {

struct Inspection {
  vexlor_inspection found{};        // struct_size aside, everything read
  std::vector<std::string> faults;  // each check that failed, in the order made
  std::span<const uint8_t> directory;  // the entries readable, TileDirEntry::kSize bytes each
};

Inspection inspect(std::span<const uint8_t> bytes);

}  // namespace vexlor
