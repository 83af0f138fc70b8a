// Whole streams against an independent implementation: compressImage writes every vector
// stream byte for byte and decompressStream gives its decoded raw.
#include <gtest/gtest.h>

#include "codec/codec_engine.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

// Parameterised over every CodecVector that loadCodecVectors returns, so each stored vector
// becomes its own test case.
class StreamVectorTest : public ::testing::TestWithParam<test::CodecVector> {};

TEST_P(StreamVectorTest, CompressesByteForByteAndDecodesExactly) {
  const test::CodecVector& v = GetParam();
  const auto raw = test::readFile(test::dataPath("vectors/" + v.raw));
  const auto stream = test::readFile(test::dataPath("vectors/" + v.stream));
  const auto decoded = test::readFile(test::dataPath("vectors/" + v.decoded));
  ASSERT_FALSE(stream.empty());

  // Three times the raw size plus 4096 bytes is room for the stream; compressImage reports the
  // length it used through outSize, and the resize below trims the buffer to that. For example, a
  // 262144-byte raw gets a 790528-byte buffer.
  std::vector<uint8_t> out(raw.size() * 3 + 4096);
  size_t outSize = 0;
  // The bits-per-pixel argument is 8 per band, so a vector with 3 bands is coded as 24 bits per
  // pixel.
  ASSERT_TRUE(compressImage(raw, v.height, v.paddedWidth(), 8 * v.bands, v.bands, out, &outSize, v.value, v.byQuality)
                  .ok());
  out.resize(outSize);
  EXPECT_EQ(out, stream);

  std::vector<uint8_t> pixels(raw.size());
  const Status s = decompressStream(stream, pixels);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(pixels, decoded);
  // Only a vector coded by quality at value 10 must also decode back to the raw input. Every other
  // setting is only held to its stored decoded file.
  if (v.byQuality ? v.value == 10.0f : false) {
    EXPECT_EQ(pixels, raw);
  }
}

// vectorTestName turns each vector into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Vectors, StreamVectorTest, ::testing::ValuesIn(test::loadCodecVectors()),
                         [](const auto& info) { return test::vectorTestName(info.param); });

}  // namespace
}  // namespace vexlor
