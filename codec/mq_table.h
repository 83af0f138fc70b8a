// The 47-state probability estimation table of the MQ coder, folded with the MPS value.
#pragma once

#include <array>
#include <cstdint>

namespace vexlor {

// One row of the standard table: Qe, next state after an MPS, next state after an LPS, and
// whether an LPS in this state exchanges the meaning of MPS.
struct MqState {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switchMps;
};

inline constexpr std::array<MqState, 47> kMqStates = {{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

// A context is one byte: 2 × state + MPS. Each entry gives Qe, the MPS, and the context
// values after an MPS and after an LPS (with any MPS exchange already applied), so the
// coders need one lookup per decision.
struct MqFolded {
  uint32_t qe;
  uint8_t mps;
  uint8_t nextMps;
  uint8_t nextLps;
};

inline constexpr std::array<MqFolded, 94> kMqFolded = [] {
  std::array<MqFolded, 94> t{};
  for (unsigned s = 0; s < 47; ++s) {
    for (unsigned m = 0; m < 2; ++m) {
      const MqState& st = kMqStates[s];
      t[2 * s + m] = {st.qe, static_cast<uint8_t>(m), static_cast<uint8_t>(2 * st.nmps + m),
                      static_cast<uint8_t>(2 * st.nlps + (m ^ st.switchMps))};
    }
  }
  return t;
}();

// ⌈2³² / Qe⌉ for each context value: for a dividend below 2¹⁵ the product's top half is the
// quotient (the error, below dividend / 2³², stays under the 1 / Qe that separates the
// quotient's fraction from the next whole number), and a multiplication waits for fewer cycles
// than a division.
inline constexpr std::array<uint64_t, 94> kMqReciprocals = [] {
  std::array<uint64_t, 94> t{};
  for (unsigned v = 0; v < 94; ++v) t[v] = ((uint64_t{1} << 32) + kMqFolded[v].qe - 1) / kMqFolded[v].qe;
  return t;
}();

}  // namespace vexlor
