// The colour transform's row loop, kept out of line so that it can be built for two processor
// levels: the pixels' three samples lie three bytes apart, which only the wider shuffles of
// x86-64-v3 gather into vectors.
#include "codec/colour_model.h"

#include "codec/cpu_clones.h"

#if defined(__x86_64__) && !defined(VEXLOR_NO_CPU_CLONES)
#define VEXLOR_WIDE_COLOUR 1
#include <immintrin.h>
#endif

namespace vexlor {

[[gnu::noinline, VEXLOR_CPU_CLONES]]
void ColourModel::forwardColourRow(const uint8_t* __restrict src, uint32_t cols, int16_t* __restrict y,
                                   int16_t* __restrict d1, int16_t* __restrict d2) {
  for (size_t j = 0; j < cols; ++j) forwardColour(src[3 * j], src[3 * j + 1], src[3 * j + 2], y[j], d1[j], d2[j]);
}

#ifdef VEXLOR_WIDE_COLOUR
namespace {

// colourRow's arithmetic (see there: the same 16-bit terms, saturating sums, clamping packs)
// on 16 pixels at a time, then each 128-bit half's eight pixels put in place with byte
// shuffles (pshufb, which x86-64 before v3 may lack): c0 c1 c2 from the packed bytes c0 × 8,
// c1 × 8 and c2 × 8. Returns the pixels done, a multiple of 16; colourRow does the rest.
[[gnu::target("avx2")]] uint32_t colourRowAvx2(const int16_t* y, const int16_t* d1, const int16_t* d2,
                                               uint32_t cols, uint8_t* dst) {
  // Per half: bytes 0..15 of its 24 from the packed c0 c1 (first) and c2 (second) bytes, then
  // bytes 16..23; -1 takes a zero.
  const __m256i headFirst = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
  const __m256i headSecond = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
  const __m256i tailFirst = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i tailSecond = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
  uint32_t j = 0;
  for (; j + 16 <= cols; j += 16) {
    const __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + j));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d1 + j));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d2 + j));
    const __m256i h = _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srai_epi16(_mm256_xor_si256(a, b), 1));
    const __m256i q = _mm256_sub_epi16(h, _mm256_srai_epi16(h, 1));
    const __m256i green = _mm256_subs_epi16(vy, q);
    const __m256i first = _mm256_subs_epi16(_mm256_adds_epi16(b, vy), q);  // c0 = d2 + g
    const __m256i third = _mm256_subs_epi16(_mm256_adds_epi16(a, vy), q);  // c2 = d1 + g
    // Per half: c0 of its eight pixels, then c1; and c2 (upper bytes zero).
    const __m256i c01 = _mm256_packus_epi16(first, green);
    const __m256i c2 = _mm256_packus_epi16(third, _mm256_setzero_si256());
    const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(c01, headFirst), _mm256_shuffle_epi8(c2, headSecond));
    const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(c01, tailFirst), _mm256_shuffle_epi8(c2, tailSecond));
    // Pixels j .. j + 7, then j + 8 .. j + 15: 24 bytes each, all inside the row.
    uint8_t* out = dst + 3 * size_t{j};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
  }
  return j;
}

}  // namespace
#endif

void ColourModel::colourRowWidest(const int16_t* y, const int16_t* d1, const int16_t* d2, uint32_t cols,
                                  uint8_t* dst) {
  uint32_t j = 0;
#ifdef VEXLOR_WIDE_COLOUR
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) j = colourRowAvx2(y, d1, d2, cols, dst);
#endif
  colourRow(y + j, d1 + j, d2 + j, cols - j, dst + 3 * size_t{j});
}

}  // namespace vexlor
