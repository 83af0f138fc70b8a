// Helpers shared by the tests: reading fixtures and the codec vector table.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
