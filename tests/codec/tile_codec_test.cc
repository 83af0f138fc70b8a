// Tile encoder and decoder: the pass schedule, exact round trips over many tile sizes, the
// meaning of quality, ratio and stop words, argument checks, and damaged payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/bytes.h"
#include "codec/tile_decoder.h"
#include "codec/tile_encoder.h"
#include "codec/tile_layout.h"
#include "codec/wavelet53.h"

namespace vexlor {
namespace {

using Samples = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

// The fixed fields of a payload, read back for the checks.
struct Header {
  size_t at = 0;  // offset of the stop counter
  uint32_t stopCounter = 0;
  int32_t stopIndex = 0;
  uint8_t count[kDetailSubbands] = {};
  uint32_t len1 = 0, len2 = 0, len3 = 0;
};

TileLayout layoutOf(uint32_t w, uint32_t h) {
  Wavelet53 wavelet;
  wavelet.computeGeometry(w, h);
  TileLayout L;
  L.compute(wavelet, w, h);
  return L;
}

Header headerOf(const Bytes& payload, uint32_t w, uint32_t h) {
  Header hd;
  hd.at = 2 * size_t{layoutOf(w, h).llSize};
  const uint8_t* p = payload.data() + hd.at;
  hd.stopCounter = loadU32Le(p);
  hd.stopIndex = static_cast<int32_t>(loadU32Le(p + 4));
  for (int k = 0; k < kDetailSubbands; ++k) hd.count[k] = p[8 + k];
  hd.len1 = loadU32Le(p + 24);
  hd.len2 = loadU32Le(p + 28);
  hd.len3 = loadU32Le(p + 32);
  return hd;
}

Bytes encode(TileEncoder& enc, Samples samples, uint32_t w, uint32_t h, float value, bool byQuality) {
  Bytes out(4 * samples.size() + 256);
  TileEncodeResult r;
  const Status st = enc.encodeTile(samples.data(), h, w, value, byQuality, out, &r);
  EXPECT_TRUE(st.ok()) << st.message() << " " << w << "x" << h;
  out.resize(st.ok() ? r.payloadSize : 0);
  return out;
}

Samples decode(TileDecoder& dec, const Bytes& payload, uint32_t w, uint32_t h, Status* status = nullptr) {
  Samples out(size_t{w} * h, -12345);
  const Status st = dec.decodeTile(payload, out, h, w);
  if (status) {
    *status = st;
  } else {
    EXPECT_TRUE(st.ok()) << st.message() << " " << w << "x" << h;
  }
  return out;
}

// A band with photo-like content: a gradient, a few edges and noise, in lo..hi.
Samples band(uint32_t w, uint32_t h, std::mt19937& rng, int lo, int hi) {
  Samples s(size_t{w} * h);
  const int span = hi - lo;
  const unsigned noise = 1 + rng() % 64;
  const uint32_t edge = 1 + rng() % 17;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      int v = lo + static_cast<int>((static_cast<int64_t>(x + 2 * y) * span) / (w + 2 * h));
      if ((x / edge + y / edge) % 3 == 0) v = hi - (v - lo);
      v += static_cast<int>(rng() % noise) - static_cast<int>(noise / 2);
      s[size_t{y} * w + x] = static_cast<int16_t>(std::clamp(v, lo, hi));
    }
  }
  return s;
}

Samples checkerboard(uint32_t w, uint32_t h, int lo, int hi) {
  Samples s(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) s[size_t{y} * w + x] = static_cast<int16_t>(((x ^ y) & 1) ? hi : lo);
  return s;
}

// First scheduled pass at or after ordinal `from` that is not skipped, and whether it has
// coefficients; -1 when there is none.
int firstCodedPass(const Header& hd, const TileLayout& L, int from, bool needCoefficients) {
  for (int e = from; e < kPassCount; ++e) {
    const Pass ps = kPassSchedule[e];
    if (ps.plane + 1 > hd.count[ps.subband]) continue;
    if (needCoefficients && L.bandSize[ps.subband] == 0) continue;
    return e;
  }
  return -1;
}

TEST(PassScheduleTest, OrderAndCoverage) {
  // (level rank, orientation, plane) as listed for the head and tail of the schedule.
  const int head[][3] = {{1, 0, 8}, {1, 1, 8}, {1, 2, 8}, {1, 0, 7}, {2, 0, 8}, {1, 1, 7}, {2, 1, 8},
                         {1, 2, 7}, {2, 2, 8}, {1, 0, 6}, {2, 0, 7}, {1, 1, 6}, {3, 0, 8}};
  const int tail[][3] = {{4, 0, 0}, {4, 1, 0}, {5, 0, 0}, {5, 1, 0}, {4, 2, 0}, {5, 2, 0}};
  ASSERT_EQ(kPassSchedule.size(), 135u);
  for (size_t i = 0; i < std::size(head); ++i) {
    EXPECT_EQ(kPassSchedule[i].subband, 3 * (head[i][0] - 1) + head[i][1]) << i;
    EXPECT_EQ(kPassSchedule[i].plane, head[i][2]) << i;
  }
  for (size_t i = 0; i < std::size(tail); ++i) {
    const size_t e = kPassSchedule.size() - std::size(tail) + i;
    EXPECT_EQ(kPassSchedule[e].subband, 3 * (tail[i][0] - 1) + tail[i][1]) << e;
    EXPECT_EQ(kPassSchedule[e].plane, tail[i][2]) << e;
  }
  // Nine planes of each subband, each once, from plane 8 down.
  int next[kDetailSubbands];
  std::fill(std::begin(next), std::end(next), 8);
  for (const Pass& p : kPassSchedule) {
    ASSERT_LT(p.subband, kDetailSubbands);
    EXPECT_EQ(p.plane, next[p.subband]) << "subband " << int{p.subband};
    --next[p.subband];
  }
  for (int k = 0; k < kDetailSubbands; ++k) EXPECT_EQ(next[k], -1) << k;
}

TEST(TileCodecTest, AllZeroBand) {
  TileEncoder enc;
  const Bytes p = encode(enc, Samples(40 * 24, 0), 40, 24, 10.0f, true);
  const Header hd = headerOf(p, 40, 24);
  EXPECT_EQ(hd.stopCounter, 0u);
  EXPECT_EQ(hd.stopIndex, -1);
  const TileLayout L = layoutOf(40, 24);
  for (int k = 0; k < kDetailSubbands; ++k) EXPECT_EQ(hd.count[k], L.bandSize[k] == 0 ? 10 : 0) << k;
  EXPECT_EQ(p[hd.at + 23], 0);
  EXPECT_EQ(hd.len1, 4u);
  EXPECT_EQ(hd.len2, 4u);
  EXPECT_EQ(hd.len3, 1u);
  const Bytes tail(p.begin() + static_cast<ptrdiff_t>(hd.at + kPayloadHeaderBytes), p.end());
  EXPECT_EQ(tail, (Bytes{0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x00}));
  TileDecoder dec;
  EXPECT_EQ(decode(dec, p, 40, 24), Samples(40 * 24, 0));
}

// Quality 10 reproduces grey and colour-difference bands exactly; one encoder and one decoder
// serve every tile, as in a real run.
TEST(TileCodecTest, LosslessRoundTripForEveryTileSizeUpTo32) {
  std::mt19937 rng(1);
  TileEncoder enc;
  TileDecoder dec;
  for (uint32_t h = 1; h <= 32; ++h) {
    for (uint32_t w = 1; w <= 32; ++w) {
      for (int range = 0; range < 2; ++range) {
        const Samples s = range == 0 ? band(w, h, rng, 0, 255) : band(w, h, rng, -255, 255);
        const Bytes p = encode(enc, s, w, h, 10.0f, true);
        const Header hd = headerOf(p, w, h);
        ASSERT_EQ(hd.stopCounter, 1u);
        ASSERT_EQ(hd.stopIndex, static_cast<int32_t>(layoutOf(w, h).bandSize[14]) - 1);
        ASSERT_EQ(decode(dec, p, w, h), s) << w << "x" << h << " range " << range;
      }
    }
  }
}

// The decoder takes a subband's coefficients in runs and keeps the row above a run in a
// register word: the flag above a position lies in the same run or before it depending on how
// the subband's width compares with the run. Tiles 120 .. 133 wide have finest subbands 60 .. 66
// wide (and 30 .. 33 one level up), on either side of that boundary.
TEST(TileCodecTest, LosslessRoundTripAcrossRunWidths) {
  std::mt19937 rng(3);
  TileEncoder enc;
  TileDecoder dec;
  for (uint32_t w = 120; w <= 133; ++w) {
    for (uint32_t h : {5u, 24u}) {
      const Samples s = band(w, h, rng, -255, 255);
      ASSERT_EQ(decode(dec, encode(enc, s, w, h, 10.0f, true), w, h), s) << w << "x" << h;
    }
  }
}

TEST(TileCodecTest, LosslessRoundTripForLargeAndExtremeTiles) {
  std::mt19937 rng(2);
  TileEncoder enc;
  TileDecoder dec;
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{511, 511}, {256, 256}, {512, 512}, {1000, 3}, {2, 700}};
  for (int i = 0; i < 8; ++i) sizes.emplace_back(1 + rng() % 511, 1 + rng() % 511);
  for (auto [w, h] : sizes) {
    for (int range = 0; range < 2; ++range) {
      const int lo = range == 0 ? 0 : -255;
      const Samples s = band(w, h, rng, lo, 255);
      const Bytes p = encode(enc, s, w, h, 10.0f, true);
      const Header hd = headerOf(p, w, h);
      const Samples out = decode(dec, p, w, h);
      // Hard full-range edges can push a coarse coefficient to 1024 or more; such a subband
      // loses plane 9 (see CountElevenLosesPlaneNineOnly), everything else must be exact.
      if (*std::max_element(std::begin(hd.count), std::end(hd.count)) <= 10) {
        EXPECT_EQ(out, s) << w << "x" << h;
      }
    }
    // The largest swings the sample ranges allow.
    for (int lo : {0, -255}) {
      const Samples s = checkerboard(w, h, lo, 255);
      EXPECT_EQ(decode(dec, encode(enc, s, w, h, 10.0f, true), w, h), s) << w << "x" << h << " checkerboard";
    }
  }
}

TEST(TileCodecTest, QualityStopEndsAfterTheLimitPass) {
  std::mt19937 rng(3);
  TileEncoder enc;
  TileDecoder dec;
  const uint32_t w = 64, h = 48;
  const Samples s = band(w, h, rng, 0, 255);
  const TileLayout L = layoutOf(w, h);
  Bytes previous;
  for (int q = 1; q <= 10; ++q) {
    const Bytes p = encode(enc, s, w, h, static_cast<float>(q), true);
    const Header hd = headerOf(p, w, h);
    const int e = firstCodedPass(hd, L, kQualityPassLimit[q], false);
    ASSERT_GE(e, 0) << q;
    const unsigned k = kPassSchedule[e].subband;
    EXPECT_EQ(hd.stopCounter, static_cast<uint32_t>(kPassCount - e)) << "quality " << q;
    EXPECT_EQ(hd.stopIndex, static_cast<int32_t>(L.bandSize[k]) - 1) << "quality " << q;
    EXPECT_GT(p.size(), previous.size()) << "quality " << q;
    const Samples out = decode(dec, p, w, h);
    if (q == 10) {
      EXPECT_EQ(out, s);
    }
    previous = p;
  }
}

TEST(TileCodecTest, QualityStopOnAnEmptySubband) {
  // Sixteen wide: HL5 is empty, and the quality-3 limit pass is HL5's plane 0.
  ASSERT_EQ(kPassSchedule[kQualityPassLimit[3]].subband, 0);
  std::mt19937 rng(4);
  TileEncoder enc;
  TileDecoder dec;
  const Samples s = band(16, 40, rng, 0, 255);
  const Bytes p = encode(enc, s, 16, 40, 3.0f, true);
  const Header hd = headerOf(p, 16, 40);
  EXPECT_EQ(hd.count[0], 10);
  EXPECT_EQ(hd.stopCounter, static_cast<uint32_t>(kPassCount - kQualityPassLimit[3]));
  EXPECT_EQ(hd.stopIndex, -1);
  // The decoder stops there too: the same payload with the stop words of a whole schedule
  // decodes further passes and so gives other samples.
  const Samples stopped = decode(dec, p, 16, 40);
  Bytes whole = p;
  storeU32Le(whole.data() + hd.at, 0);
  Status st;
  const Samples further = decode(dec, whole, 16, 40, &st);
  if (st.ok()) {
    EXPECT_NE(stopped, further);
  }
}

TEST(TileCodecTest, BudgetStopKeepsTheCodedBytesAtTheBudget) {
  std::mt19937 rng(5);
  TileEncoder enc;
  TileDecoder dec;
  const uint32_t w = 96, h = 80;
  const Samples s = band(w, h, rng, 0, 255);
  const TileLayout L = layoutOf(w, h);
  for (float ratio : {2.0f, 5.0f, 12.5f, 40.0f}) {
    const Bytes p = encode(enc, s, w, h, ratio, false);
    const Header hd = headerOf(p, w, h);
    ASSERT_GT(hd.stopCounter, 0u);
    const int e = kPassCount - static_cast<int>(hd.stopCounter);
    const unsigned k = kPassSchedule[e].subband;
    EXPECT_GE(hd.stopIndex, 0);
    EXPECT_LT(hd.stopIndex, static_cast<int32_t>(L.bandSize[k]));
    const int64_t budget =
        static_cast<int64_t>(static_cast<float>(w * h) / ratio) - 2 * int64_t{L.llSize} - 15;
    const int64_t coded = int64_t{hd.len1} - 2 + hd.len2 - 2 + hd.len3 - 1;
    // The stop comes at the first coefficient that passes the budget; termination adds a
    // few bytes per coder.
    EXPECT_GE(coded, budget - 2) << "ratio " << ratio;
    EXPECT_LE(coded, budget + 8) << "ratio " << ratio;
    Status st;
    decode(dec, p, w, h, &st);
    EXPECT_TRUE(st.ok()) << st.message();
  }
}

TEST(TileCodecTest, NegativeBudgetStopsAfterTheFirstCoefficient) {
  std::mt19937 rng(6);
  TileEncoder enc;
  TileDecoder dec;
  // 8 × 8 at ratio 100: budget 0 − 2 − 15; levels 4 and 5 have only empty subbands.
  const Samples s = band(8, 8, rng, 0, 255);
  const Bytes p = encode(enc, s, 8, 8, 100.0f, false);
  const Header hd = headerOf(p, 8, 8);
  const int e = firstCodedPass(hd, layoutOf(8, 8), 0, true);
  ASSERT_GE(e, 0);
  EXPECT_EQ(hd.stopCounter, static_cast<uint32_t>(kPassCount - e));
  EXPECT_EQ(hd.stopIndex, 0);
  Status st;
  decode(dec, p, 8, 8, &st);
  EXPECT_TRUE(st.ok()) << st.message();
}

// A subband whose largest magnitude needs 11 bits has its plane 10 coded in the high-plane pass
// and planes 8..0 in the schedule; plane 9 is lost and everything else comes back.
TEST(TileCodecTest, CountElevenLosesPlaneNineOnly) {
  const uint32_t w = 32, h = 32;
  std::mt19937 rng(8);
  Samples s = band(w, h, rng, 0, 255);
  for (uint32_t i = 0; i < 6; ++i) s[(4 + 5 * i) * w + 3 + 5 * i] = static_cast<int16_t>(1100 + 150 * i);

  Wavelet53 wavelet;
  Samples coef = s;
  wavelet.forwardTransform(coef.data(), w, h);
  const TileLayout L = layoutOf(w, h);

  TileEncoder enc;
  const Bytes p = encode(enc, s, w, h, 10.0f, true);
  const Header hd = headerOf(p, w, h);
  int elevens = 0;
  for (int k = 0; k < kDetailSubbands; ++k) {
    ASSERT_LE(hd.count[k], 11) << k;
    if (hd.count[k] != 11) continue;
    ++elevens;
    for (uint32_t j = 0; j < L.bandSize[k]; ++j) {
      int16_t& c = coef[L.llSize + L.bandOffset[k] + j];
      const int mag = std::abs(c) & ~(1 << 9);
      c = static_cast<int16_t>(c < 0 ? -mag : mag);
    }
  }
  ASSERT_GT(elevens, 0);
  wavelet.inverseTransform(coef.data(), w, h);
  ASSERT_NE(coef, s);

  TileDecoder dec;
  EXPECT_EQ(decode(dec, p, w, h), coef);
}

TEST(TileCodecTest, QualityIsClampedIntoOneToTen) {
  std::mt19937 rng(9);
  TileEncoder enc;
  const Samples s = band(40, 33, rng, 0, 255);
  const Bytes q1 = encode(enc, s, 40, 33, 1.0f, true);
  const Bytes q10 = encode(enc, s, 40, 33, 10.0f, true);
  EXPECT_NE(q1, q10);
  EXPECT_EQ(encode(enc, s, 40, 33, 0.5f, true), q1);
  EXPECT_EQ(encode(enc, s, 40, 33, 0.0f, true), q1);
  EXPECT_EQ(encode(enc, s, 40, 33, -3.0f, true), q1);
  EXPECT_EQ(encode(enc, s, 40, 33, 1.99f, true), q1);
  EXPECT_EQ(encode(enc, s, 40, 33, 11.0f, true), q10);
  EXPECT_EQ(encode(enc, s, 40, 33, std::numeric_limits<float>::infinity(), true), q10);
}

TEST(TileCodecTest, RefusesBadArguments) {
  TileEncoder enc;
  Samples s(64, 5);
  Bytes out(4096);
  TileEncodeResult r;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float ratio : {0.0f, -0.0f, -1.0f, nan, inf, -inf}) {
    Samples work = s;
    EXPECT_EQ(enc.encodeTile(work.data(), 8, 8, ratio, false, out, &r).code(), StatusCode::kInvalidArgument)
        << ratio;
  }
  EXPECT_EQ(enc.encodeTile(s.data(), 8, 8, nan, true, out, &r).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(enc.encodeTile(s.data(), 0, 8, 5.0f, true, out, &r).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(enc.encodeTile(s.data(), 8, 0, 5.0f, true, out, &r).code(), StatusCode::kInvalidArgument);
  EXPECT_EQ(enc.encodeTile(s.data(), (1u << 14) + 1, 1u << 14, 5.0f, true, out, &r).code(),
            StatusCode::kInvalidArgument);
  Bytes tiny(20);
  Samples work = s;
  EXPECT_EQ(enc.encodeTile(work.data(), 8, 8, 10.0f, true, tiny, &r).code(), StatusCode::kTooSmall);

  TileDecoder dec;
  const Bytes payload = encode(enc, s, 8, 8, 10.0f, true);
  Samples dst(64);
  EXPECT_FALSE(dec.decodeTile(payload, dst, 0, 8).ok());
  EXPECT_FALSE(dec.decodeTile(payload, dst, 8, 0).ok());
  EXPECT_FALSE(dec.decodeTile(payload, dst, (1u << 14) + 1, 1u << 14).ok());
  Samples small(63);
  EXPECT_EQ(dec.decodeTile(payload, small, 8, 8).code(), StatusCode::kTooSmall);
}

// The decoder writes straight into out only when out and payload are apart; placed in one
// buffer, the output overlapping the payload's start, its end, one sample of it, or lying
// just before or just after it, decodes alike.
TEST(TileDecoderTest, PayloadAndOutputMayShareABuffer) {
  std::mt19937 rng(10);
  TileEncoder enc;
  TileDecoder dec;
  const Samples s = band(30, 20, rng, -255, 255);
  const Bytes p = encode(enc, s, 30, 20, 10.0f, true);
  const size_t payloadAt = 700;  // in samples
  const size_t payloadSamples = (p.size() + 1) / 2;
  for (const size_t outAt : {payloadAt, payloadAt - 600, payloadAt - 599, payloadAt + payloadSamples - 1,
                             payloadAt + payloadSamples, payloadAt + payloadSamples / 2}) {
    Samples shared(payloadAt + payloadSamples + 700);
    std::memcpy(shared.data() + payloadAt, p.data(), p.size());
    const std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(shared.data() + payloadAt), p.size());
    ASSERT_TRUE(dec.decodeTile(in, std::span(shared).subspan(outAt, 600), 20, 30).ok()) << outAt;
    EXPECT_EQ(Samples(shared.begin() + static_cast<ptrdiff_t>(outAt), shared.begin() + static_cast<ptrdiff_t>(outAt) + 600), s)
        << "output at " << outAt;
  }
}

class DamagedPayloadTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kW = 37, kH = 29;
  void SetUp() override {
    std::mt19937 rng(12);
    original_ = band(kW, kH, rng, 0, 255);
    payload_ = encode(enc_, original_, kW, kH, 10.0f, true);
    hd_ = headerOf(payload_, kW, kH);
    ASSERT_GT(hd_.len3, 8u);  // there are refinement bits to lose
  }
  // Decodes from an exactly sized copy so that any overread is caught by the sanitizers.
  Status tryDecode(const Bytes& p, Samples* out = nullptr) {
    const Bytes exact(p);
    Samples o(size_t{kW} * kH);
    const Status st = dec_.decodeTile(exact, o, kH, kW);
    if (out) *out = o;
    return st;
  }
  Bytes withWord(size_t offset, uint32_t value) const {
    Bytes p = payload_;
    storeU32Le(p.data() + hd_.at + offset, value);
    return p;
  }

  TileEncoder enc_;
  TileDecoder dec_;
  Samples original_;
  Bytes payload_;
  Header hd_;
};

TEST_F(DamagedPayloadTest, EveryTruncationIsRefused) {
  for (size_t n = 0; n < payload_.size(); ++n) {
    const Bytes cut(payload_.begin(), payload_.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(tryDecode(cut).code(), StatusCode::kCorrupt) << "length " << n;
  }
  Samples out;
  ASSERT_TRUE(tryDecode(payload_, &out).ok());
  EXPECT_EQ(out, original_);
}

TEST_F(DamagedPayloadTest, SegmentLengthsThatDoNotFitAreRefused) {
  EXPECT_EQ(tryDecode(withWord(24, hd_.len1 + 1)).code(), StatusCode::kCorrupt);
  EXPECT_EQ(tryDecode(withWord(28, hd_.len2 + 1)).code(), StatusCode::kCorrupt);
  EXPECT_EQ(tryDecode(withWord(32, hd_.len3 + 1)).code(), StatusCode::kCorrupt);
  for (size_t field : {24u, 28u, 32u}) EXPECT_EQ(tryDecode(withWord(field, 0xFFFFFFFFu)).code(), StatusCode::kCorrupt);
  Bytes all = withWord(24, 0xFFFFFFFFu);
  storeU32Le(all.data() + hd_.at + 28, 0xFFFFFFFFu);
  storeU32Le(all.data() + hd_.at + 32, 0xFFFFFFFFu);
  EXPECT_EQ(tryDecode(all).code(), StatusCode::kCorrupt);
}

TEST_F(DamagedPayloadTest, MisplacedSegmentBoundariesDecodeWithinBounds) {
  // The same total split differently: the coders read other bytes but stay inside the payload.
  for (int shift : {-3, -1, 1, 3}) {
    Bytes p = withWord(24, hd_.len1 + shift);
    storeU32Le(p.data() + hd_.at + 28, hd_.len2 - shift);
    const Status st = tryDecode(p);
    EXPECT_TRUE(st.ok() || st.code() == StatusCode::kCorrupt) << shift;
  }
  Bytes p = withWord(24, 0);
  storeU32Le(p.data() + hd_.at + 28, 0);
  storeU32Le(p.data() + hd_.at + 32, hd_.len1 + hd_.len2 + hd_.len3);
  const Status st = tryDecode(p);
  EXPECT_TRUE(st.ok() || st.code() == StatusCode::kCorrupt);
}

TEST_F(DamagedPayloadTest, RefinementSegmentEndingEarlyIsRefused) {
  for (uint32_t len3 : {0u, 1u, hd_.len3 - 1}) {
    Bytes p = withWord(32, len3);
    p.resize(p.size() - (hd_.len3 - len3));
    EXPECT_EQ(tryDecode(p).code(), StatusCode::kCorrupt) << len3;
  }
  // The same decoder then decodes a sound tile as a fresh one would: nothing of a refused
  // tile's partly decoded coefficients is left behind.
  Bytes other = encode(enc_, checkerboard(kW, kH, 0, 255), kW, kH, 10.0f, true);
  const Header ho = headerOf(other, kW, kH);
  storeU32Le(other.data() + ho.at + 32, ho.len3 / 2);
  other.resize(other.size() - (ho.len3 - ho.len3 / 2));
  ASSERT_EQ(tryDecode(other).code(), StatusCode::kCorrupt);
  Samples out;
  ASSERT_TRUE(tryDecode(payload_, &out).ok());
  EXPECT_EQ(out, original_);
}

TEST_F(DamagedPayloadTest, CountsAboveSixteenAreRefused) {
  for (uint8_t bad : {17, 100, 255}) {
    for (int k : {0, 7, 14}) {
      Bytes p = payload_;
      p[hd_.at + 8 + static_cast<size_t>(k)] = bad;
      EXPECT_EQ(tryDecode(p).code(), StatusCode::kCorrupt) << int{bad} << " in subband " << k;
    }
  }
  // Counts the encoder never writes for these samples still decode inside the buffers.
  for (uint8_t odd : {0, 1, 9, 10, 11, 15, 16}) {
    Bytes p = payload_;
    for (int k = 0; k < kDetailSubbands; ++k) p[hd_.at + 8 + static_cast<size_t>(k)] = odd;
    const Status st = tryDecode(p);
    EXPECT_TRUE(st.ok() || st.code() == StatusCode::kCorrupt) << int{odd};
  }
}

TEST_F(DamagedPayloadTest, StopWordsOutOfRangeDecodeTheWholeSchedule) {
  Samples out;
  const std::pair<uint32_t, int32_t> words[] = {
      {0, -1}, {136, 3}, {0xFFFFFFFFu, -1}, {1, 1 << 30}, {1, -7}, {50, std::numeric_limits<int32_t>::min()}};
  for (auto [counter, index] : words) {
    Bytes p = withWord(0, counter);
    storeU32Le(p.data() + hd_.at + 4, static_cast<uint32_t>(index));
    ASSERT_TRUE(tryDecode(p, &out).ok()) << counter << "," << index;
    EXPECT_EQ(out, original_) << counter << "," << index;
  }
  // Stop words that end decoding early, on a payload of a whole schedule: a defined result,
  // never a read past the segments.
  for (uint32_t counter = 1; counter <= 135; counter += 7) {
    Bytes p = withWord(0, counter);
    storeU32Le(p.data() + hd_.at + 4, 2);
    const Status st = tryDecode(p);
    EXPECT_TRUE(st.ok()) << st.message() << " counter " << counter;
  }
}

TEST_F(DamagedPayloadTest, RandomCorruptionStaysInBounds) {
  std::mt19937 rng(13);
  Samples first, second;
  for (int trial = 0; trial < 1500; ++trial) {
    Bytes p = payload_;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      // Half the damage lands on the header, where it does the most harm.
      const size_t at = rng() % 2 ? hd_.at + rng() % kPayloadHeaderBytes : rng() % p.size();
      p[at] = static_cast<uint8_t>(rng());
    }
    const Status a = tryDecode(p, &first);
    const Status b = tryDecode(p, &second);
    ASSERT_EQ(a.code(), b.code());
    if (a.ok()) {
      ASSERT_EQ(first, second) << "trial " << trial;  // decoding is repeatable
    }
  }
}

}  // namespace
}  // namespace vexlor
