// Reversible 5/3 wavelet: the one-dimensional lifting examples, the subband geometry of small
// and odd tiles, the in-place layout, and exact forward → inverse round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/tile_layout.h"
#include "codec/wavelet53.h"

namespace vexlor {
namespace {

using Samples = std::vector<int16_t>;

struct StepCase {
  Samples x, s, d;
};

TEST(Wavelet53Test, OneDimensionalStepsAndTheirInverses) {
  const StepCase cases[] = {
      {{10, 20, 30, 40}, {10, 33}, {0, 10}},
      {{10, 20, 30}, {10, 30}, {0}},
      {{5, 9}, {7}, {4}},
      {{0, 255, 0, 255, 0}, {128, 128, 128}, {255, 255}},
      {{-7}, {-7}, {}},
  };
  for (const StepCase& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.x.size());
    Samples s(c.s.size()), d(c.d.size() + 1);
    forwardStep53(c.x.data(), n, s.data(), d.data());
    d.resize(c.d.size());
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(d, c.d);
    Samples x(n), even(c.s.size());
    inverseStep53(c.s.data(), c.d.data(), n, x.data(), even.data());
    EXPECT_EQ(x, c.x);
  }
}

TEST(Wavelet53Test, OneDimensionalRoundTripOfEveryLength) {
  std::mt19937 rng(3);
  for (uint32_t n = 1; n <= 70; ++n) {
    Samples x(n), s((n + 1) / 2), d(n / 2 + 1), back(n), even((n + 1) / 2);
    for (auto& v : x) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    forwardStep53(x.data(), n, s.data(), d.data());
    inverseStep53(s.data(), d.data(), n, back.data(), even.data());
    EXPECT_EQ(back, x) << "n = " << n;
  }
}

// The lifting step as written, in 32-bit arithmetic with each result stored as 16 bits.
void referenceStep(const Samples& x, Samples& s, Samples& d) {
  const size_t n = x.size(), nh = n / 2, nl = (n + 1) / 2;
  s.assign(nl, 0);
  d.assign(nh, 0);
  if (n == 1) {
    s[0] = x[0];
    return;
  }
  for (size_t k = 0; k < nh; ++k) {
    const int right = 2 * k + 2 < n ? x[2 * k + 2] : x[2 * k];
    d[k] = static_cast<int16_t>(x[2 * k + 1] - ((x[2 * k] + right) >> 1));
  }
  for (size_t k = 0; k < nl; ++k) {
    const int before = d[k > 0 ? k - 1 : 0], after = d[k < nh ? k : k - 1];
    s[k] = static_cast<int16_t>(x[2 * k] + ((before + after + 2) >> 2));
  }
}

using Dims = std::pair<uint32_t, uint32_t>;
Dims size(uint32_t w, uint32_t h) { return {w, h}; }
Dims dims(SubbandSize s) { return {s.width, s.height}; }

TEST(Wavelet53Test, GeometryOfA17By17Tile) {
  Wavelet53 w;
  w.computeGeometry(17, 17);
  EXPECT_EQ(dims(w.lowpass(1)), size(9, 9));
  EXPECT_EQ(dims(w.detail(1, Wavelet53::kHL)), size(8, 9));
  EXPECT_EQ(dims(w.detail(1, Wavelet53::kLH)), size(9, 8));
  EXPECT_EQ(dims(w.detail(1, Wavelet53::kHH)), size(8, 8));
  EXPECT_EQ(dims(w.lowpass(3)), size(3, 3));
  EXPECT_EQ(dims(w.lowpass(4)), size(2, 2));
  EXPECT_EQ(dims(w.detail(4, Wavelet53::kHL)), size(1, 2));
  EXPECT_EQ(dims(w.detail(4, Wavelet53::kLH)), size(2, 1));
  EXPECT_EQ(dims(w.detail(4, Wavelet53::kHH)), size(1, 1));
  EXPECT_EQ(dims(w.lowpass(5)), size(1, 1));
  for (auto o : {Wavelet53::kHL, Wavelet53::kLH, Wavelet53::kHH}) EXPECT_EQ(dims(w.detail(5, o)), size(1, 1));
}

TEST(Wavelet53Test, SubbandLayoutOfSmallAndLargeTiles) {
  Wavelet53 w;
  TileLayout L;

  w.computeGeometry(1, 1);
  L.compute(w, 1, 1);
  EXPECT_EQ(L.llSize, 1u);
  EXPECT_EQ(L.detailCount, 0u);
  for (int k = 0; k < kDetailSubbands; ++k) EXPECT_EQ(L.bandSize[k], 0u) << k;

  // Sixteen wide: level 5 gets a one-wide input, so HL5 and HH5 (subbands 0 and 2) are empty.
  w.computeGeometry(16, 40);
  L.compute(w, 16, 40);
  EXPECT_EQ(L.bandSize[0], 0u);
  EXPECT_EQ(L.bandSize[2], 0u);
  EXPECT_EQ(L.bandWidth[1], 1u);
  EXPECT_EQ(L.bandHeight[1], 1u);
  EXPECT_EQ(L.bandSize[3], 3u);  // HL4: 1 × 3

  w.computeGeometry(256, 256);
  L.compute(w, 256, 256);
  EXPECT_EQ(L.llWidth, 8u);
  EXPECT_EQ(L.llHeight, 8u);
  EXPECT_EQ(L.bandWidth[12], 128u);  // HL1
  EXPECT_EQ(L.bandHeight[12], 128u);
  EXPECT_EQ(L.bandOffset[0], 0u);
  EXPECT_EQ(L.bandOffset[14], 256u * 256 - 64 - 128 * 128);  // HH1 closes the band
  // Offsets chain the subbands one after another to the end of the band.
  for (uint32_t dims : {0x0101u, 0x1111u, 0x1F03u, 0x0310u}) {
    const uint32_t ww = dims >> 8, hh = dims & 0xFF;
    w.computeGeometry(ww, hh);
    L.compute(w, ww, hh);
    EXPECT_EQ(L.bandOffset[14] + L.bandSize[14], L.detailCount) << ww << "x" << hh;
  }
}

// A constant band has no detail: after the forward transform only LL5 carries the value, which
// pins down where each level leaves its LL.
TEST(Wavelet53Test, ConstantBandLeavesOnlyLowpass) {
  Wavelet53 w;
  for (uint32_t dims : {0x0101u, 0x1111u, 0x2107u, 0x4040u}) {
    const uint32_t ww = dims >> 8, hh = dims & 0xFF;
    Samples buf(size_t{ww} * hh, 77);
    w.forwardTransform(buf.data(), ww, hh);
    const uint32_t ll = w.lowpass(5).size();
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i < ll ? 77 : 0) << ww << "x" << hh << " at " << i;
  }
}

void expectRoundTrip(Wavelet53& w, uint32_t ww, uint32_t hh, std::mt19937& rng, int lo, int hi) {
  Samples x(size_t{ww} * hh);
  for (auto& v : x) v = static_cast<int16_t>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
  Samples buf = x;
  w.forwardTransform(buf.data(), ww, hh);
  w.inverseTransform(buf.data(), ww, hh);
  ASSERT_EQ(buf, x) << ww << "x" << hh << " in " << lo << ".." << hi;
}

// The inverse transform as its formulas read: every lifting term computed in 32 bits and each
// result stored back as 16 bits, one row or column at a time.
void referenceInverseStep(const std::vector<int>& s, const std::vector<int>& d, std::vector<int16_t>& x) {
  const size_t n = x.size(), nh = n / 2;
  if (n == 1) {
    x[0] = static_cast<int16_t>(s[0]);
    return;
  }
  for (size_t k = 0; k < s.size(); ++k) {
    const int before = d[k > 0 ? k - 1 : 0], after = d[k < nh ? k : nh - 1];
    x[2 * k] = static_cast<int16_t>(s[k] - ((before + after + 2) >> 2));
  }
  for (size_t k = 0; k < nh; ++k) {
    const int right = 2 * k + 2 < n ? x[2 * k + 2] : x[2 * k];
    x[2 * k + 1] = static_cast<int16_t>(d[k] + ((x[2 * k] + right) >> 1));
  }
}

void referenceInverse(Samples& buf, uint32_t width, uint32_t height) {
  Wavelet53 g;
  g.computeGeometry(width, height);
  for (int level = Wavelet53::kMaxLevels; level >= 1; --level) {
    const uint32_t w = g.lowpass(level - 1).width, h = g.lowpass(level - 1).height;
    const uint32_t wl = (w + 1) / 2, hl = (h + 1) / 2;
    const auto at = [&](uint32_t x, uint32_t y) -> int {  // the subbands seen as one w × h grid
      const bool highX = x >= wl, highY = y >= hl;
      const uint32_t bx = highX ? x - wl : x, by = highY ? y - hl : y;
      const uint32_t bw = highX ? w / 2 : wl;
      const uint32_t offset = !highX && !highY ? 0
                              : highY ? g.detailOffset(level, highX ? Wavelet53::kHH : Wavelet53::kLH)
                                      : g.detailOffset(level, Wavelet53::kHL);
      return buf[offset + size_t{by} * bw + bx];
    };
    std::vector<int16_t> rows(size_t{w} * h), x(w), column(h);
    for (uint32_t y = 0; y < h; ++y) {
      std::vector<int> s, d;
      for (uint32_t i = 0; i < w; ++i) (i < wl ? s : d).push_back(at(i, y));
      referenceInverseStep(s, d, x);
      std::copy(x.begin(), x.end(), rows.begin() + size_t{y} * w);
    }
    for (uint32_t i = 0; i < w; ++i) {
      std::vector<int> s, d;
      for (uint32_t y = 0; y < h; ++y) (y < hl ? s : d).push_back(rows[size_t{y} * w + i]);
      referenceInverseStep(s, d, column);
      for (uint32_t y = 0; y < h; ++y) buf[size_t{y} * w + i] = column[y];
    }
  }
}

// A damaged or crafted stream can hand the inverse any 16-bit coefficients: it must still give
// what the formulas give with their 16-bit stores, near the ends of the range too.
TEST(Wavelet53Test, InverseOfAnyCoefficientsFollowsTheFormulas) {
  std::mt19937 rng(5);
  Wavelet53 w;
  for (uint32_t dims : {0x001011u, 0x011001u, 0x011009u, 0x040021u, 0x100100u}) {
    const uint32_t ww = dims >> 12, hh = dims & 0xFFF;
    for (int extremes : {0, 1}) {
      Samples buf(size_t{ww} * hh);
      for (auto& v : buf) {
        const uint32_t r = rng();
        v = static_cast<int16_t>(extremes != 0 && (r & 1) != 0 ? ((r & 2) != 0 ? 32767 : -32768) : r >> 16);
      }
      Samples expected = buf;
      referenceInverse(expected, ww, hh);
      w.inverseTransform(buf.data(), ww, hh);
      ASSERT_EQ(buf, expected) << ww << "x" << hh << (extremes != 0 ? " with extremes" : "");
    }
  }
}

TEST(Wavelet53Test, ForwardThenInverseIsExactForEverySide) {
  std::mt19937 rng(11);
  Wavelet53 w;
  for (uint32_t n = 1; n <= 511; ++n) {
    for (uint32_t other : {1u, 2u, 3u, 33u}) {
      expectRoundTrip(w, n, other, rng, 0, 255);
      expectRoundTrip(w, other, n, rng, -255, 255);
    }
  }
  for (uint32_t dims : {0x1FF1FFu, 0x100100u, 0x12D0CBu, 0x0401FFu}) {
    expectRoundTrip(w, dims >> 12, dims & 0xFFF, rng, -255, 255);
  }
}

// Sums of two 16-bit values overflow 16 bits at the ends of the range; the forward steps give
// the values of 32-bit arithmetic there too, on every length (vector bodies and their tails)
// and on whole bands, whose columns and rows the inverse then restores.
TEST(Wavelet53Test, ForwardStepsKeepThirtyTwoBitResultsAtTheEndsOfTheRange) {
  std::mt19937 rng(17);
  const auto fill = [&](Samples& x, int pattern) {
    for (size_t i = 0; i < x.size(); ++i) {
      switch (pattern) {
        case 0: x[i] = 32767; break;
        case 1: x[i] = -32768; break;
        case 2: x[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767); break;
        case 3: x[i] = static_cast<int16_t>(i % 3 ? 32767 : -32768); break;
        case 4: x[i] = static_cast<int16_t>(i % 2 ? 32767 : 0); break;  // details of 32767
        case 5: x[i] = static_cast<int16_t>(i % 2 ? -32768 : 0); break;
        default: x[i] = static_cast<int16_t>(rng()); break;
      }
    }
  };
  for (int pattern = 0; pattern < 8; ++pattern) {
    for (uint32_t n = 1; n <= 70; ++n) {
      Samples x(n), want, wantD, s((n + 1) / 2), d(n / 2 + 1);
      fill(x, pattern);
      referenceStep(x, want, wantD);
      forwardStep53(x.data(), n, s.data(), d.data());
      d.resize(n / 2);
      ASSERT_EQ(s, want) << "pattern " << pattern << " n = " << n;
      ASSERT_EQ(d, wantD) << "pattern " << pattern << " n = " << n;
    }
  }
  Wavelet53 w;
  for (uint32_t dims : {0x021021u, 0x040007u, 0x007040u}) {
    expectRoundTrip(w, dims >> 12, dims & 0xFFF, rng, -32768, 32767);
    for (int pattern = 0; pattern < 6; ++pattern) {
      Samples x(size_t{dims >> 12} * (dims & 0xFFF));
      fill(x, pattern);
      Samples buf = x;
      w.forwardTransform(buf.data(), dims >> 12, dims & 0xFFF);
      w.inverseTransform(buf.data(), dims >> 12, dims & 0xFFF);
      ASSERT_EQ(buf, x) << "pattern " << pattern;
    }
  }
}

}  // namespace
}  // namespace vexlor
