// Globally unique identifiers naming classes, interfaces and type libraries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlor::ole {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  constexpr bool isNull() const { return *this == Guid{}; }

  // Upper-case hex in braces: "{01234567-89AB-CDEF-0123-456789ABCDEF}".
  std::string toString() const;
  // Accepts the form toString() writes, with or without the braces, in either case.
  static std::optional<Guid> parse(std::string_view text);
};

}  // namespace vexlor::ole
