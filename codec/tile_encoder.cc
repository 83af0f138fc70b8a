// Tile encoder: wavelet, high-plane pass, the fixed pass schedule and rate control.
#include "codec/tile_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/bytes.h"

namespace vexlor {
namespace {

// Significant bits of the largest magnitude of a subband's two's-complement coefficients.
uint8_t subbandCount(const int16_t* c, uint32_t size) {
  if (size == 0) return 10;
  int lo = 0, hi = 0;
  for (uint32_t j = 0; j < size; ++j) {
    lo = std::min<int>(lo, c[j]);
    hi = std::max<int>(hi, c[j]);
  }
  const unsigned largest = static_cast<unsigned>(std::max(hi, -lo));
  return static_cast<uint8_t>(std::bit_width(largest));
}

// True when the eight coefficients j .. j+7 of a subband (significance flags s, magnitudes m,
// width w) are insignificant, have bit p clear and have only insignificant neighbours (flags
// j − 1 .. j + 7 and, in the row above, j − w − 1 .. j − w + 8): eight decisions 0 in context 0
// that change no flag. The flag array's padding keeps the reads inside it when j + 8 ≤ the
// subband's size. s[j − 1] is read on its own: it was usually just stored, and a wide load
// over a fresh narrow store stalls.
inline bool zeroRun(const uint8_t* s, const uint16_t* m, uint32_t j, uint32_t w, unsigned p) {
  uint64_t mags0, mags1, own, above;
  uint16_t aboveTail;
  std::memcpy(&mags0, m + j, 8);
  std::memcpy(&mags1, m + j + 4, 8);
  if ((((mags0 | mags1) >> p) & 0x0001000100010001ull) != 0) return false;
  std::memcpy(&own, s + j, 8);
  std::memcpy(&above, s + j - w - 1, 8);      // j − w − 1 .. j − w + 6
  std::memcpy(&aboveTail, s + j - w + 7, 2);  // j − w + 7, j − w + 8
  return (own | above | aboveTail | s[static_cast<ptrdiff_t>(j) - 1]) == 0;
}

}  // namespace

TileEncoder::TileEncoder() = default;

Status TileEncoder::encodeTile(int16_t* samples, uint32_t rows, uint32_t columns, float value, bool byQuality,
                               std::span<uint8_t> out, TileEncodeResult* result) {
  if (!tileSizeValid(columns, rows))
    return InvalidArgument("tile size out of range");
  if (std::isnan(value)) return InvalidArgument("quality or ratio is not a number");
  if (!byQuality && !(value > 0.0f && std::isfinite(value))) return InvalidArgument("ratio must be positive");

  const uint32_t n = rows * columns;
  wavelet_.forwardTransform(samples, columns, rows);
  TileLayout& L = layout_;
  L.compute(wavelet_, columns, rows);
  const uint32_t ll = L.llSize;
  const uint32_t d = L.detailCount;

  // Counts are taken over two's-complement values, before the sign-magnitude conversion.
  uint8_t count[kDetailSubbands];
  for (int k = 0; k < kDetailSubbands; ++k) count[k] = subbandCount(samples + ll + L.bandOffset[k], L.bandSize[k]);

  uint16_t* mag = reinterpret_cast<uint16_t*>(samples) + ll;
  for (uint32_t i = 0; i < d; ++i) {
    const int v = samples[ll + i];
    const int neg = v >> 31;  // all ones for a negative value
    mag[i] = static_cast<uint16_t>(((v ^ neg) - neg) | (neg & 0x8000));
  }

  int64_t budget;
  int passLimit;
  if (byQuality) {
    budget = 2 * static_cast<int64_t>(n);
    const int q = value >= 10.0f ? 10 : value < 1.0f ? 1 : static_cast<int>(value);
    passLimit = kQualityPassLimit[q];
  } else {
    // The quotient is single precision, as the format's reference arithmetic computes it.
    const float quotient = static_cast<float>(n) / value;
    const int64_t whole = quotient >= 4.0e18f ? int64_t{4'000'000'000'000'000'000} : static_cast<int64_t>(quotient);
    budget = whole - 2 * static_cast<int64_t>(ll) - 15;
    passLimit = 200;
  }

  // Flags of positions before the first detail coefficient exist and stay clear.
  const uint32_t pad = std::max(rows, columns) + 5;
  flags_.assign(static_cast<size_t>(d) + 2 * pad, 0);
  uint8_t* const flags = flags_.data() + pad;
  // Each coefficient is visited by at most nine scheduled passes.
  const size_t refinementCapacity = (static_cast<size_t>(d) * 9) / 8 + 2;
  refinement_.assign(refinementCapacity, 0);
  uint8_t* const ref = refinement_.data();
  size_t refBits = 0;

  significance_.resetCoder(n);
  sign_.resetCoder(n / 4);

  // High-plane pass: the top plane of subbands whose count exceeds the nine scheduled planes.
  for (int k = 0; k < kDetailSubbands; ++k) {
    if (count[k] <= 9) continue;
    const unsigned p = count[k] - 1u;
    const uint16_t* m = mag + L.bandOffset[k];
    uint8_t* s = flags + L.bandOffset[k];
    const uint32_t size = L.bandSize[k];
    significance_.reserve(size);
    sign_.reserve(size);
    MqEncoder::Run sig(significance_), sgn(sign_);
    for (uint32_t j = 0; j < size; ++j) {
      const unsigned bit = ((m[j] & 0x7FFFu) >> p) & 1u;
      sig.encode(bit, 0);
      if (bit) {
        sgn.encode(m[j] >> 15, 0);
        s[j] = 1;
      }
    }
  }

  uint32_t stopCounter = 0;
  int32_t stopIndex = -1;
  for (int e = 0; e < kPassCount; ++e) {
    const unsigned k = kPassSchedule[e].subband;
    const unsigned p = kPassSchedule[e].plane;
    if (p + 1 > count[k]) continue;
    const uint32_t w = L.bandWidth[k];
    const uint32_t size = L.bandSize[k];
    const uint16_t* m = mag + L.bandOffset[k];
    uint8_t* s = flags + L.bandOffset[k];
    significance_.reserve(size);
    sign_.reserve(size);
    // Only the significance coder's registers stay in locals across the pass; sign decisions
    // are rare enough to load and store theirs each time.
    MqEncoder::Run sig(significance_);

    const auto decide = [&](uint32_t j) {
      const unsigned bit = (m[j] >> p) & 1u;
      const uint8_t* up = s + static_cast<ptrdiff_t>(j) - static_cast<ptrdiff_t>(w);
      const unsigned cx = s[static_cast<ptrdiff_t>(j) - 1] | (up[0] << 1) | (up[-1] << 2) | (up[1] << 3);
      sig.encode(bit, cx);
      if (bit) {
        MqEncoder::Run(sign_).encode(m[j] >> 15, 0);
        s[j] = 1;
      }
    };
    const auto codeOne = [&](uint32_t j) {
      if (s[j]) {
        ref[refBits >> 3] |= static_cast<uint8_t>(((m[j] >> p) & 1u) << (7 - (refBits & 7)));
        ++refBits;
      } else {
        decide(j);
      }
    };
    // Eight significant coefficients in a row: their refinement bits as one byte.
    const auto refineEight = [&](uint32_t j) {
      unsigned byte = 0;
      for (uint32_t i = j; i < j + 8; ++i) byte = (byte << 1) | ((m[i] >> p) & 1u);
      const unsigned shift = refBits & 7;
      ref[refBits >> 3] |= static_cast<uint8_t>(byte >> shift);
      ref[(refBits >> 3) + 1] |= static_cast<uint8_t>(byte << (8 - shift));
      refBits += 8;
    };
    const auto produced = [&] { return static_cast<int64_t>(sig.written() + sign_.writtenCount() + (refBits >> 3)); };

    // The budget is compared after every coefficient. One coefficient adds at most 3 + 3
    // bytes to the coders (one of them possibly uncounted until then) and a bit of
    // refinement, so M coefficients add at most 7·M + 3 to the count: while the budget leaves
    // that much room, a whole run of coefficients is coded with no test, and the result is
    // the same as testing each one.
    uint32_t j = 0;
    while (j < size) {
      const int64_t room = budget - produced();
      if (room >= 3 + 7 * 16) {
        const uint32_t end = static_cast<uint32_t>(std::min<int64_t>(size, j + (room - 3) / 7));
        // Blocks of eight that are all zero decisions in context 0 go to the coder at once.
        for (; end - j >= 8; j += 8) {
          if (zeroRun(s, m, j, w, p) && sig.encodeEightZeros(0)) continue;
          uint64_t flags8;
          std::memcpy(&flags8, s + j, 8);
          if (flags8 == 0) {
            for (uint32_t i = j; i < j + 8; ++i) decide(i);
          } else if (flags8 == 0x0101010101010101ull) {
            refineEight(j);
          } else {
            for (uint32_t i = j; i < j + 8; ++i) codeOne(i);
          }
        }
        for (; j < end; ++j) codeOne(j);
        continue;
      }
      codeOne(j);
      if (produced() > budget) {
        stopCounter = static_cast<uint32_t>(kPassCount - e);
        stopIndex = static_cast<int32_t>(j);
        goto done;
      }
      ++j;
    }
    if (e >= passLimit) {
      stopCounter = static_cast<uint32_t>(kPassCount - e);
      stopIndex = static_cast<int32_t>(size) - 1;
      goto done;
    }
  }
done:
  significance_.flushCoder();
  sign_.flushCoder();

  const size_t len1 = sign_.emittedBytes() + 2;
  const size_t len2 = significance_.emittedBytes() + 2;
  const size_t len3 = (refBits >> 3) + 1;
  const size_t total = 2 * static_cast<size_t>(ll) + kPayloadHeaderBytes + len1 + len2 + len3;
  if (total > out.size()) return TooSmall("tile payload does not fit the output");
  if (len1 > std::numeric_limits<uint32_t>::max() || len2 > std::numeric_limits<uint32_t>::max())
    return Unsupported("segment too long");

  ByteWriter wr(out);
  for (uint32_t i = 0; i < ll; ++i) wr.u16le(static_cast<uint16_t>(samples[i]));
  wr.u32le(stopCounter);
  wr.u32le(static_cast<uint32_t>(stopIndex));
  for (int k = 0; k < kDetailSubbands; ++k) wr.u8(count[k]);
  wr.u8(0);
  wr.u32le(static_cast<uint32_t>(len1));
  wr.u32le(static_cast<uint32_t>(len2));
  wr.u32le(static_cast<uint32_t>(len3));
  wr.bytes({sign_.data(), sign_.emittedBytes()});
  wr.u16le(0xFFFF);
  wr.bytes({significance_.data(), significance_.emittedBytes()});
  wr.u16le(0xFFFF);
  wr.bytes({ref, len3});
  if (!wr.ok()) return TooSmall("tile payload does not fit the output");

  if (result) {
    result->payloadSize = wr.pos();
    result->llWidth = L.llWidth;
    result->llHeight = L.llHeight;
    result->stopCounter = stopCounter;
    result->stopIndex = stopIndex;
  }
  return Status::Ok();
}

}  // namespace vexlor
