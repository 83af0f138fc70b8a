// Helpers shared by the tests: reading fixtures and the codec vector table.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace vexlor::test {

inline std::string dataPath(const std::string& relative) {
  const char* env = std::getenv("VEXLOR_TEST_DATA");
  return std::string(env ? env : VEXLOR_TEST_DATA) + "/" + relative;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CodecVector {
  std::string name;
  uint32_t width = 0, height = 0, bands = 0;
  bool byQuality = true;
  float value = 0;
  std::string raw, stream, decoded;

  std::string label() const {
    std::string v = std::to_string(value);
    return name + (byQuality ? "-q" : "-r") + v.substr(0, v.find_last_not_of('0') + 1);
  }
  uint32_t paddedWidth() const { return (width + 3) / 4 * 4; }
};

// An uncompressed bottom-up BMP file: 8-bit with a grey palette or 24-bit, rows padded to 4
// bytes; byteAt(x, y) gives byte x of stored row y, called row by row in order.
inline std::vector<uint8_t> makeBmp(uint32_t w, uint32_t h, uint32_t bits,
                                    const std::function<uint8_t(uint32_t, uint32_t)>& byteAt) {
  const uint32_t stride = (w * bits + 31) / 32 * 4;
  const uint32_t palette = bits == 8 ? 1024 : 0;
  const uint32_t offset = 54 + palette;
  std::vector<uint8_t> f(offset + size_t{stride} * h);
  f[0] = 'B';
  f[1] = 'M';
  storeU32Le(&f[2], static_cast<uint32_t>(f.size()));
  storeU32Le(&f[10], offset);
  storeU32Le(&f[14], 40);
  storeU32Le(&f[18], w);
  storeU32Le(&f[22], h);
  storeU16Le(&f[26], 1);
  storeU16Le(&f[28], static_cast<uint16_t>(bits));
  storeU32Le(&f[34], stride * h);
  for (uint32_t i = 0; i < palette / 4; ++i) f[54 + 4 * i] = f[55 + 4 * i] = f[56 + 4 * i] = static_cast<uint8_t>(i);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * bits / 8; ++x) f[offset + size_t{y} * stride + x] = byteAt(x, y);
  return f;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A test-name form of a vector's label, for parameterised tests.
inline std::string vectorTestName(const CodecVector& v) {
  std::string s = v.label();
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

inline std::vector<CodecVector> loadCodecVectors() {
  std::vector<CodecVector> out;
  std::ifstream in(dataPath("vectors/vectors.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    CodecVector v;
    std::string mode, valueText;
    ss >> v.name >> v.width >> v.height >> v.bands >> mode >> valueText >> v.raw >> v.stream >> v.decoded;
    v.byQuality = mode == "quality";
    v.value = std::strtof(valueText.c_str(), nullptr);  // the request is a 32-bit float
    out.push_back(v);
  }
  return out;
}

}  // namespace vexlor::test
