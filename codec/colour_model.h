// The reversible colour transform between c0 c1 c2 pixels and the Y D1 D2 bands, and the
// split of a lossy request into per-band qualities and ratios.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vexlor {

class ColourModel {
 public:
  static inline void forwardColour(int c0, int c1, int c2, int16_t& y, int16_t& d1, int16_t& d2) {
    y = static_cast<int16_t>((c2 + 2 * c1 + c0 + 2) >> 2);
    d1 = static_cast<int16_t>(c2 - c1);
    d2 = static_cast<int16_t>(c0 - c1);
  }

  // All three results come from the unclamped c1 and are clamped last.
  static inline void inverseColour(int y, int d1, int d2, uint8_t& c0, uint8_t& c1, uint8_t& c2) {
    const int g = y - ((d1 + d2 + 2) >> 2);
    c1 = clampByte(g);
    c2 = clampByte(d1 + g);
    c0 = clampByte(d2 + g);
  }

  // q is the requested quality truncated toward zero.
  static constexpr int bandQuality(int q, int band) {
    if (band == 0) return (8 * q) / 10 + 2;
    if (band == 1 || band == 2) return q / 2 + 1;
    return q;
  }

  static constexpr float bandRatio(float r, int band) {
    if (band == 0) return static_cast<float>(static_cast<double>(r) * 0.4);
    if (band == 1 || band == 2) return static_cast<float>(static_cast<double>(r) * 4.0);
    return r;
  }

  // forwardColour over one row of cols pixels, into three separate rows.
  static void forwardColourRow(const uint8_t* src, uint32_t cols, int16_t* y, int16_t* d1, int16_t* d2);

  // Turns cols × rows pixels (rows `stride` bytes apart) into a tile's planes: one widened
  // plane for grey; for colour the Y, D1 and D2 planes of cols × rows samples one after another.
  static void toPlanes(const uint8_t* src, size_t stride, uint32_t cols, uint32_t rows, bool colour,
                       int16_t* planes) {
    const size_t n = size_t{cols} * rows;
    for (uint32_t i = 0; i < rows; ++i, src += stride) {
      int16_t* out = planes + size_t{i} * cols;
      if (colour) {
        forwardColourRow(src, cols, out, out + n, out + 2 * n);
      } else {
        for (uint32_t j = 0; j < cols; ++j) out[j] = src[j];
      }
    }
  }

  // The reverse, clamped to bytes: the top-left cols × rows of planes that are planeCols ×
  // planeRows samples each go to rows `stride` bytes apart.
  static void fromPlanes(const int16_t* planes, uint32_t planeCols, uint32_t planeRows, uint32_t cols, uint32_t rows,
                         bool colour, uint8_t* dst, size_t stride) {
    const size_t n = size_t{planeCols} * planeRows;
    for (uint32_t i = 0; i < rows; ++i, dst += stride) {
      const int16_t* in = planes + size_t{i} * planeCols;
      if (colour) {
        colourRowWidest(in, in + n, in + 2 * n, cols, dst);
      } else {
        for (uint32_t j = 0; j < cols; ++j) dst[j] = clampByte(in[j]);
      }
    }
  }

  // colourRow, 16 pixels at a time in 256-bit registers where the processor has them (chosen
  // once), else colourRow itself.
  static void colourRowWidest(const int16_t* y, const int16_t* d1, const int16_t* d2, uint32_t cols, uint8_t* dst);

  // One row of pixels from its Y, D1 and D2 samples, as inverseColour gives them.
  static void colourRow(const int16_t* y, const int16_t* d1, const int16_t* d2, uint32_t cols, uint8_t* dst) {
    size_t j = 0;
#ifdef __SSE2__
    // Eight pixels at a time in 16-bit lanes, which give the bytes of the 32-bit arithmetic:
    // q, the floor of (d1 + d2 + 2) / 4, is taken as the inverse wavelet takes it, exactly, and
    // |q| ≤ 16384; the sums saturate, and a sum that saturates lies so far outside 0..255 that
    // it stays outside, on the same side, once q is taken off; the pack to bytes clamps.
    const __m128i zero = _mm_setzero_si128();
    for (; j + 8 <= cols; j += 8) {
      const __m128i vy = load8(y + j), a = load8(d1 + j), b = load8(d2 + j);
      const __m128i h = _mm_add_epi16(_mm_and_si128(a, b), _mm_srai_epi16(_mm_xor_si128(a, b), 1));
      const __m128i q = _mm_sub_epi16(h, _mm_srai_epi16(h, 1));
      const __m128i green = _mm_subs_epi16(vy, q);
      const __m128i first = _mm_subs_epi16(_mm_adds_epi16(b, vy), q);  // c0 = d2 + g
      const __m128i third = _mm_subs_epi16(_mm_adds_epi16(a, vy), q);  // c2 = d1 + g
      // Each pixel as the bytes c0 c1 c2 0: pixels 0..3, then 4..7.
      const __m128i pairs = _mm_unpacklo_epi8(_mm_packus_epi16(first, zero), _mm_packus_epi16(green, zero));
      const __m128i thirds = _mm_unpacklo_epi8(_mm_packus_epi16(third, zero), zero);
      const __m128i low = packFourPixels(_mm_unpacklo_epi16(pairs, thirds));
      const __m128i high = packFourPixels(_mm_unpackhi_epi16(pairs, thirds));
      // The 24 bytes of the eight pixels in one 16-byte and one 8-byte store, both inside the
      // row's pixels.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * j), _mm_or_si128(low, _mm_slli_si128(high, 12)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * j + 16), _mm_srli_si128(high, 4));
    }
#endif
    for (; j < cols; ++j) inverseColour(y[j], d1[j], d2[j], dst[3 * j], dst[3 * j + 1], dst[3 * j + 2]);
  }

  // What one band of a colour tile is coded at: lossless requests keep the request for every
  // band; lossy ones give each band its own quality (from the request's integer part) or ratio.
  static float colourBandValue(float value, int band, bool byQuality, bool lossy) {
    if (!lossy) return value;
    return byQuality ? static_cast<float>(bandQuality(truncateRequest(value), band)) : bandRatio(value, band);
  }

  // A request's integer part; values far outside 0..10 are pinned first so the conversion is
  // defined (the tile encoder clamps every quality into 1..10 anyway).
  static constexpr int truncateRequest(float v) {
    if (v >= 1.0e6f) return 1000000;
    if (v <= -1.0e6f) return -1000000;
    return static_cast<int>(v);
  }

  static constexpr uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

 private:
#ifdef __SSE2__
  static __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // Four pixels held as the bytes c0 c1 c2 0 each, as their twelve bytes in the low bytes of
  // the result (the top four clear). In vector registers throughout: taken apart through
  // general registers, the compiler put the halves back together through memory, and the
  // wide load of two narrow stores stalled on every chunk.
  static __m128i packFourPixels(__m128i v) {
    // Each 64-bit half, two pixels, to its six bytes.
    const __m128i keep0 = _mm_set1_epi64x(0xFFFFFF), keep1 = _mm_set1_epi64x(0xFFFFFF000000);
    const __m128i six = _mm_or_si128(_mm_and_si128(v, keep0), _mm_and_si128(_mm_srli_epi64(v, 8), keep1));
    return _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
  }
#endif
};

}  // namespace vexlor
