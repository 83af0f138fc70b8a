// The tile codec against payloads written by an independent implementation of the format:
// every single-tile vector's band payloads must be produced byte for byte and decoded exactly.
#include <gtest/gtest.h>

#include <cmath>

#include "base/bytes.h"
#include "codec/colour_model.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "tests/support/test_data.h"

namespace vexlor {
namespace {

// One band's tile size and a view of its payload bytes; the span points into the stream vector, so
// that vector must outlive the records.
struct Record {
  uint32_t tileWidth, tileHeight;
  std::span<const uint8_t> payload;
};

// Minimal walk of a single-tile stream: header, directory, 'U','U' records.
std::vector<Record> records(const std::vector<uint8_t>& stream) {
  // The entry count is a little-endian word at offset 32, and 52-byte directory entries follow
  // from offset 36; records start right after the directory, so 3 entries put the first record at
  // 36 + 156 = 192.
  const uint32_t entries = loadU32Le(stream.data() + 32);
  std::vector<Record> out;
  size_t cursor = 36 + 52 * size_t{entries};
  for (uint32_t e = 0; e < entries; ++e) {
    const uint8_t* d = stream.data() + 36 + 52 * e;
    // The size at entry offset 48 counts only the payload; each record also has two 0x55 bytes in
    // front, hence the cursor steps by 2 + size.
    const uint32_t size = loadU32Le(d + 48);
    EXPECT_EQ(stream[cursor], 0x55);
    EXPECT_EQ(stream[cursor + 1], 0x55);
    out.push_back({loadU32Le(d + 16), loadU32Le(d + 20), {stream.data() + cursor + 2, size}});
    cursor += 2 + size;
  }
  // The records must end exactly at the end of the stream, with nothing left over.
  EXPECT_EQ(cursor, stream.size());
  return out;
}

float bandValue(const test::CodecVector& v, int band) {
  // Quality 10 or ratio 1 gives every band the vector's own value, as does a single-band vector;
  // other cases ask ColourModel per band, with quality truncated to an integer.
  const bool lossless = v.byQuality ? v.value == 10.0f : v.value == 1.0f;
  if (lossless || v.bands == 1) return v.value;
  return v.byQuality ? static_cast<float>(ColourModel::bandQuality(static_cast<int>(v.value), band))
                     : ColourModel::bandRatio(v.value, band);
}

class TileVectorTest : public ::testing::TestWithParam<test::CodecVector> {};

TEST_P(TileVectorTest, EncodesAndDecodesEveryBandExactly) {
  const test::CodecVector& v = GetParam();
  const auto raw = test::readFile(test::dataPath("vectors/" + v.raw));
  const auto stream = test::readFile(test::dataPath("vectors/" + v.stream));
  const auto decoded = test::readFile(test::dataPath("vectors/" + v.decoded));
  const uint32_t w = v.paddedWidth(), h = v.height;
  // Raw samples are 8-bit, interleaved band by band per pixel, at the padded width.
  ASSERT_EQ(raw.size(), size_t{w} * h * v.bands);
  const auto recs = records(stream);
  ASSERT_EQ(recs.size(), v.bands);

  std::vector<std::vector<int16_t>> planes(v.bands, std::vector<int16_t>(size_t{w} * h));
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    if (v.bands == 1) {
      planes[0][i] = raw[i];
    } else {
      // Colour pixels are split into three 16-bit bands; grey bytes are copied as they are.
      ColourModel::forwardColour(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2], planes[0][i], planes[1][i], planes[2][i]);
    }
  }

  TileEncoder encoder;
  TileDecoder decoder;
  std::vector<std::vector<int16_t>> out(v.bands, std::vector<int16_t>(size_t{w} * h));
  for (uint32_t b = 0; b < v.bands; ++b) {
    ASSERT_EQ(recs[b].tileWidth, w);
    ASSERT_EQ(recs[b].tileHeight, h);
    std::vector<uint8_t> payload(4 * size_t{w} * h + 1024);
    TileEncodeResult r;
    ASSERT_TRUE(encoder.encodeTile(planes[b].data(), h, w, bandValue(v, b), v.byQuality, payload, &r).ok());
    payload.resize(r.payloadSize);
    EXPECT_EQ(payload, std::vector<uint8_t>(recs[b].payload.begin(), recs[b].payload.end())) << "band " << b;
    // Decoding the vector's payload rather than the one just encoded checks the decoder apart from
    // the encoder.
    ASSERT_TRUE(decoder.decodeTile(recs[b].payload, out[b], h, w).ok());
  }

  std::vector<uint8_t> pixels(raw.size());
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    if (v.bands == 1) {
      // Grey output is clamped to a byte; colour bands go back through inverseColour before the
      // compare.
      pixels[i] = ColourModel::clampByte(out[0][i]);
    } else {
      ColourModel::inverseColour(out[0][i], out[1][i], out[2][i], pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
    }
  }
  EXPECT_EQ(pixels, decoded);
}

std::vector<test::CodecVector> singleTileVectors() {
  std::vector<test::CodecVector> out;
  for (const auto& v : test::loadCodecVectors())
    if (v.paddedWidth() < 512 && v.height < 512) out.push_back(v);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Vectors, TileVectorTest, ::testing::ValuesIn(singleTileVectors()),
                         [](const auto& info) { return test::vectorTestName(info.param); });

}  // namespace
}  // namespace vexlor
