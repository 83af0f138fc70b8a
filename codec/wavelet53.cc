// Five-level reversible 5/3 transform. Columns are lifted a whole row at a time so the inner
// loops run over contiguous memory; rows are lifted with the edges peeled off.
#include "codec/wavelet53.h"

#include <algorithm>
#include <cstring>

#include "base/file_io.h"
#include "codec/cpu_clones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexlor {

// The lifting terms in 16-bit arithmetic. For any 16-bit inputs they equal the terms
// computed in 32 bits and stored back as 16 bits, so the loops of both directions run in 16-bit lanes
// (twice as many per vector register as 32-bit ones, and no widening or packing):
// a + b = 2(a & b) + (a ^ b), so the floor of (a + b) / 2 is (a & b) + ((a ^ b) >> 1), which
// lies between a and b; and the floor of (a + b + 2) / 4 is h − (h >> 1) for h that floor of
// (a + b) / 2.
inline int16_t halfSum(int16_t a, int16_t b) { return static_cast<int16_t>((a & b) + ((a ^ b) >> 1)); }
inline int16_t quarterSum(int16_t a, int16_t b) {
  const int16_t h = halfSum(a, b);
  return static_cast<int16_t>(h - (h >> 1));
}

void forwardStep53(const int16_t* x, uint32_t n, int16_t* s, int16_t* d) {
  if (n == 1) {
    s[0] = x[0];
    return;
  }
  const uint32_t nh = n / 2, nl = (n + 1) / 2;
  // The samples are dealt out first, even ones to s and odd ones to d, so that both lifting
  // steps then run in place over contiguous memory and can be vectorised (at stride 2 in x
  // they could not). Each step reads only values it has not yet overwritten: the predict step
  // writes d[k] from d[k] and s, the update step s[k] from s[k] and the final d.
  uint32_t k = 0;
#if defined(__SSE2__)
  // Eight pairs at a time (SSE2 is part of every x86-64): each pair is one 32-bit lane, its
  // even sample the low half. Both halves are sign-extended and packed back to 16 bits, which
  // keeps every value as it was.
  for (; k + 8 <= nh; k += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k + 8));
    const __m128i even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                                         _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
    const __m128i odd = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), odd);
  }
#endif
  for (; k < nh; ++k) {
    s[k] = x[2 * k];
    d[k] = x[2 * k + 1];
  }
  if (nl > nh) s[nh] = x[2 * nh];
  // Predict: every d has a right neighbour x[2k+2] except the last one of an even count.
  const uint32_t inner = (n - 1) / 2;
  for (k = 0; k < inner; ++k) d[k] = static_cast<int16_t>(d[k] - halfSum(s[k], s[k + 1]));
  if (inner < nh) d[inner] = static_cast<int16_t>(d[inner] - s[inner]);
  // Update: d[-1] mirrors to d[0]; for odd n the missing last d mirrors to the one before.
  s[0] = static_cast<int16_t>(s[0] + quarterSum(d[0], d[0]));
  for (k = 1; k < nh; ++k) s[k] = static_cast<int16_t>(s[k] + quarterSum(d[k - 1], d[k]));
  if (nl > nh && nh > 0) s[nh] = static_cast<int16_t>(s[nh] + quarterSum(d[nh - 1], d[nh - 1]));
}

namespace {

// The body of inverseStep53, inlined into each build of inverseLevel so that the rows take the
// wider registers there too.
[[gnu::always_inline]] inline void liftRowBack(const int16_t* s, const int16_t* d, uint32_t n, int16_t* x,
                                               int16_t* even) {
  if (n == 1) {
    x[0] = s[0];
    return;
  }
  const uint32_t nh = n / 2, nl = (n + 1) / 2;
  // The even samples first, side by side in their own row so that both loops read and write
  // contiguous memory and can be vectorised (read back from x, at stride 2, they could not).
  // d[-1] mirrors to d[0]; for odd n the missing last d mirrors to the one before.
  even[0] = static_cast<int16_t>(s[0] - quarterSum(d[0], d[0]));
  for (uint32_t k = 1; k < nh; ++k) even[k] = static_cast<int16_t>(s[k] - quarterSum(d[k - 1], d[k]));
  if (nl > nh) even[nh] = static_cast<int16_t>(s[nh] - quarterSum(d[nh - 1], d[nh - 1]));
  // Then the odd ones between them, and both into x; the last odd sample of an even count
  // mirrors its missing right neighbour.
  const uint32_t inner = (n - 1) / 2;
  for (uint32_t k = 0; k < inner; ++k) {
    x[2 * k] = even[k];
    x[2 * k + 1] = static_cast<int16_t>(d[k] + halfSum(even[k], even[k + 1]));
  }
  x[2 * inner] = even[inner];
  if (inner < nh) x[2 * inner + 1] = static_cast<int16_t>(d[inner] + even[inner]);
}

}  // namespace

void inverseStep53(const int16_t* s, const int16_t* d, uint32_t n, int16_t* x, int16_t* even) {
  liftRowBack(s, d, n, x, even);
}

void Wavelet53::computeGeometry(uint32_t width, uint32_t height, int levels) {
  levels_ = std::clamp(levels, 0, kMaxLevels);
  ll_[0] = {width, height};
  for (int k = 1; k <= levels_; ++k) {
    const uint32_t w = ll_[k - 1].width, h = ll_[k - 1].height;
    const uint32_t wl = (w + 1) / 2, wh = w / 2, hl = (h + 1) / 2, hh = h / 2;
    ll_[k] = {wl, hl};
    detail_[k][kHL] = {wh, hl};
    detail_[k][kLH] = {wl, hh};
    detail_[k][kHH] = {wh, hh};
    offset_[k][kHL] = wl * hl;
    offset_[k][kLH] = offset_[k][kHL] + wh * hl;
    offset_[k][kHH] = offset_[k][kLH] + wl * hh;
  }
}

void Wavelet53::reserveTmp(size_t samples) {
  if (tmpSize_ >= samples) return;
  tmp_ = std::make_unique_for_overwrite<int16_t[]>(samples);
  populateForWriting(tmp_.get(), samples * sizeof(int16_t));
  tmpSize_ = samples;
}

void Wavelet53::forwardTransform(int16_t* buffer, uint32_t width, uint32_t height, int levels) {
  computeGeometry(width, height, levels);
  reserveTmp(static_cast<size_t>(width) * height);
  for (int k = 1; k <= levels_; ++k) forwardLevel(buffer, ll_[k - 1].width, ll_[k - 1].height, k);
}

void Wavelet53::inverseTransform(int16_t* buffer, uint32_t width, uint32_t height, int levels) {
  computeGeometry(width, height, levels);
  reserveTmp(static_cast<size_t>(width) * height);
  if (even_.size() < (size_t{width} + 1) / 2) even_.resize((size_t{width} + 1) / 2);
  for (int k = levels_; k >= 1; --k) inverseLevel(buffer, ll_[k - 1].width, ll_[k - 1].height, k);
}

void Wavelet53::forwardLevel(int16_t* p, uint32_t w, uint32_t h, int level) {
  if (w == 0 || h == 0) return;
  int16_t* t = tmp_.get();
  const uint32_t hl = (h + 1) / 2, hh = h / 2;
  // Vertical pass: low rows to t[0 .. hl), high rows to t[hl .. h).
  if (h == 1) {
    std::memcpy(t, p, w * sizeof(int16_t));
  } else {
    for (uint32_t k = 0; k < hh; ++k) {
      const int16_t* x0 = p + static_cast<size_t>(2 * k) * w;
      const int16_t* x1 = x0 + w;
      const int16_t* x2 = (2 * k + 2 < h) ? x1 + w : x0;
      int16_t* d = t + static_cast<size_t>(hl + k) * w;
      for (uint32_t j = 0; j < w; ++j) d[j] = static_cast<int16_t>(x1[j] - halfSum(x0[j], x2[j]));
    }
    for (uint32_t k = 0; k < hl; ++k) {
      const int16_t* x = p + static_cast<size_t>(2 * k) * w;
      const int16_t* dp = t + static_cast<size_t>(hl + (k > 0 ? k - 1 : 0)) * w;
      const int16_t* dc = t + static_cast<size_t>(hl + std::min(k, hh - 1)) * w;
      int16_t* s = t + static_cast<size_t>(k) * w;
      for (uint32_t j = 0; j < w; ++j) s[j] = static_cast<int16_t>(x[j] + quarterSum(dp[j], dc[j]));
    }
  }
  // Horizontal pass into the four compact subbands.
  const uint32_t wl = (w + 1) / 2, wh = w / 2;
  int16_t* ll = p;
  int16_t* hlBand = p + offset_[level][kHL];
  int16_t* lh = p + offset_[level][kLH];
  int16_t* hhBand = p + offset_[level][kHH];
  for (uint32_t r = 0; r < hl; ++r) forwardStep53(t + static_cast<size_t>(r) * w, w, ll + r * wl, hlBand + r * wh);
  for (uint32_t r = 0; r < hh; ++r)
    forwardStep53(t + static_cast<size_t>(hl + r) * w, w, lh + r * wl, hhBand + r * wh);
}

// Built twice, for any x86-64 and for x86-64-v3, whose 256-bit registers take sixteen 16-bit
// lanes: the vertical loops run twice as wide.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void Wavelet53::inverseLevel(int16_t* p, uint32_t w, uint32_t h, int level) {
  if (w == 0 || h == 0) return;
  int16_t* t = tmp_.get();
  const uint32_t hl = (h + 1) / 2, hh = h / 2;
  const uint32_t wl = (w + 1) / 2, wh = w / 2;
  const int16_t* ll = p;
  const int16_t* hlBand = p + offset_[level][kHL];
  const int16_t* lh = p + offset_[level][kLH];
  const int16_t* hhBand = p + offset_[level][kHH];
  int16_t* even = even_.data();
  for (uint32_t r = 0; r < hl; ++r)
    liftRowBack(ll + r * wl, hlBand + r * wh, w, t + static_cast<size_t>(r) * w, even);
  for (uint32_t r = 0; r < hh; ++r)
    liftRowBack(lh + r * wl, hhBand + r * wh, w, t + static_cast<size_t>(hl + r) * w, even);
  // Vertical: even rows from the low rows, then odd rows from the high rows.
  if (h == 1) {
    std::memcpy(p, t, w * sizeof(int16_t));
    return;
  }
  for (uint32_t k = 0; k < hl; ++k) {
    const int16_t* s = t + static_cast<size_t>(k) * w;
    const int16_t* dp = t + static_cast<size_t>(hl + (k > 0 ? k - 1 : 0)) * w;
    const int16_t* dc = t + static_cast<size_t>(hl + std::min(k, hh - 1)) * w;
    int16_t* x = p + static_cast<size_t>(2 * k) * w;
    for (uint32_t j = 0; j < w; ++j) x[j] = static_cast<int16_t>(s[j] - quarterSum(dp[j], dc[j]));
  }
  for (uint32_t k = 0; k < hh; ++k) {
    const int16_t* x0 = p + static_cast<size_t>(2 * k) * w;
    const int16_t* x2 = (2 * k + 2 < h) ? x0 + 2 * static_cast<size_t>(w) : x0;
    const int16_t* d = t + static_cast<size_t>(hl + k) * w;
    int16_t* x1 = p + static_cast<size_t>(2 * k + 1) * w;
    for (uint32_t j = 0; j < w; ++j) x1[j] = static_cast<int16_t>(d[j] + halfSum(x0[j], x2[j]));
  }
}

}  // namespace vexlor
