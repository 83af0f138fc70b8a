// Text form of identifiers, as the registry stores them.
#include "control/platform/guid.h"

#include <cstdio>

namespace vexlor::ole {

std::string Guid::toString() const {
  // The braced form is 38 characters, so 40 leaves room for the terminator.
  char text[40];
  // Uppercase hex in field order: data1 0x1A2B3C4D prints as "{1A2B3C4D-".
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return text;
}

std::optional<Guid> Guid::parse(std::string_view text) {
  // Accepts the 38-character braced form or the bare 36-character form; hex digits may be either
  // case.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // Dashes must sit at offsets 8, 13, 18 and 23 of the bare form.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int value = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    // The 32 hex digits give exactly 16 bytes, so n ends at 16.
    bytes[n++] = static_cast<uint8_t>(value);
  }
  Guid g;
  // Bytes are assembled most significant first, matching toString's order: "1A2B3C4D" gives data1
  // 0x1A2B3C4D, so parsing a toString result gives back the same Guid.
  g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int k = 0; k < 8; ++k) g.data4[k] = bytes[8 + k];
  return g;
}

}  // namespace vexlor::ole
