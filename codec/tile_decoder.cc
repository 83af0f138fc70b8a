// Tile decoder: the encoder's passes replayed through the MQ decoders, then the fill of
// undecoded planes, the signs and the inverse wavelet.
#include "codec/tile_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace vexlor {
namespace {

// Refinement bits, most significant first; a read past the segment marks the payload bad.
class RefinementReader {
 public:
  explicit RefinementReader(std::span<const uint8_t> seg) : data_(seg.data()), limit_(seg.size() * 8) {}
  inline unsigned next() {
    if (pos_ >= limit_) {
      overrun_ = true;
      return 0;
    }
    const unsigned bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return bit;
  }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  size_t limit_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace

TileDecoder::TileDecoder() = default;

Status TileDecoder::decodeTile(std::span<const uint8_t> payload, std::span<int16_t> out, uint32_t height,
                               uint32_t width) {
  if (!tileSizeValid(width, height))
    return Corrupt("tile size out of range");
  const size_t n = static_cast<size_t>(height) * width;
  if (out.size() < n) return TooSmall("tile output too small");

  wavelet_.computeGeometry(width, height);
  TileLayout& L = layout_;
  L.compute(wavelet_, width, height);
  const uint32_t ll = L.llSize;
  const uint32_t d = L.detailCount;

  // The header is checked against the payload before any tile-sized buffer is allocated.
  ByteReader rd(payload);
  const std::span<const uint8_t> llBytes = rd.bytes(2 * size_t{ll});
  const uint32_t stopCounter = rd.u32le();
  const int32_t stopIndex = static_cast<int32_t>(rd.u32le());
  uint8_t count[kDetailSubbands];
  for (int k = 0; k < kDetailSubbands; ++k) count[k] = rd.u8();
  rd.skip(1);
  const uint64_t len1 = rd.u32le(), len2 = rd.u32le(), len3 = rd.u32le();
  if (!rd.ok()) return Corrupt("tile payload shorter than its header");
  if (len1 + len2 + len3 > rd.remaining()) return Corrupt("tile payload shorter than its segments");
  for (int k = 0; k < kDetailSubbands; ++k) {
    // A 16-bit coefficient has at most 16 significant bits.
    if (count[k] > 16) return Corrupt("subband bit count out of range");
  }
  coefficients_.assign(n, 0);
  int16_t* coef = coefficients_.data();
  for (uint32_t i = 0; i < ll; ++i) coef[i] = static_cast<int16_t>(loadU16Le(llBytes.data() + 2 * size_t{i}));
  sign_.start(rd.bytes(len1));
  significance_.start(rd.bytes(len2));
  RefinementReader refinement(rd.bytes(len3));

  const uint32_t pad = std::max(height, width) + 5;
  flags_.assign(static_cast<size_t>(d) + 2 * pad, 0);
  uint8_t* const flags = flags_.data() + pad;
  magnitudes_.assign(d, 0);
  uint16_t* const mag = magnitudes_.data();
  signs_.assign(d, 0);
  uint8_t* const sgn = signs_.data();

  // How often each coefficient's next-plane counter was decremented: whole passes per
  // subband, plus the head of the pass that a stop cut short.
  uint8_t visits[kDetailSubbands] = {};
  int partialBand = -1;
  uint32_t partialEnd = 0;

  for (int k = 0; k < kDetailSubbands; ++k) {
    if (count[k] < 10) continue;
    const unsigned p = count[k] - 1u;
    const uint16_t bitValue = static_cast<uint16_t>(1u << p);
    uint16_t* m = mag + L.bandOffset[k];
    uint8_t* s = flags + L.bandOffset[k];
    uint8_t* sg = sgn + L.bandOffset[k];
    MqDecoder::Run sig(significance_);
    for (uint32_t j = 0; j < L.bandSize[k]; ++j) {
      if (sig.decode(0)) {
        m[j] |= bitValue;
        if (!s[j]) {
          sg[j] = static_cast<uint8_t>(sign_.decode(0));
          s[j] = 1;
        }
      }
    }
    visits[k] = 1;
  }

  for (int e = 0; e < kPassCount; ++e) {
    const unsigned k = kPassSchedule[e].subband;
    const unsigned p = kPassSchedule[e].plane;
    if (p + 1 > count[k]) continue;
    const uint32_t counter = static_cast<uint32_t>(kPassCount - e);
    const uint32_t w = L.bandWidth[k];
    const uint32_t size = L.bandSize[k];
    const bool stopPass = counter == stopCounter;
    const bool stopInside = stopPass && stopIndex >= 0 && static_cast<uint32_t>(stopIndex) < size;
    const uint32_t end = stopInside ? static_cast<uint32_t>(stopIndex) + 1 : size;
    const uint16_t bitValue = static_cast<uint16_t>(1u << p);
    uint16_t* m = mag + L.bandOffset[k];
    uint8_t* s = flags + L.bandOffset[k];
    uint8_t* sg = sgn + L.bandOffset[k];
    MqDecoder::Run sig(significance_);
    for (uint32_t j = 0; j < end; ++j) {
      if (s[j]) {
        if (refinement.next()) m[j] |= bitValue;
      } else {
        const uint8_t* up = s + static_cast<ptrdiff_t>(j) - static_cast<ptrdiff_t>(w);
        const unsigned cx = s[static_cast<ptrdiff_t>(j) - 1] | (up[0] << 1) | (up[-1] << 2) | (up[1] << 3);
        if (sig.decode(cx)) {
          sg[j] = static_cast<uint8_t>(sign_.decode(0));
          s[j] = 1;
          m[j] |= bitValue;
        }
      }
    }
    if (end < size) {
      partialBand = static_cast<int>(k);
      partialEnd = end;
      break;
    }
    ++visits[k];
    if (stopInside || (stopPass && stopIndex == -1)) break;
  }
  if (refinement.overrun()) return Corrupt("refinement segment ends early");

  // Planes not decoded are filled with ones below the lowest decoded plane (2^p − 1).
  int16_t* detail = coef + ll;
  for (int k = 0; k < kDetailSubbands; ++k) {
    const uint32_t off = L.bandOffset[k];
    for (uint32_t j = 0; j < L.bandSize[k]; ++j) {
      const uint32_t i = off + j;
      uint32_t v = mag[i];
      if (flags[i]) {
        const int seen = visits[k] + ((static_cast<int>(k) == partialBand && j < partialEnd) ? 1 : 0);
        const int next = count[k] - 1 - seen;
        if (next >= 1) v |= (1u << next) - 1;
      }
      detail[i] = static_cast<int16_t>(sgn[i] ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
    }
  }

  wavelet_.inverseTransform(coef, width, height);
  std::memcpy(out.data(), coef, n * sizeof(int16_t));
  return Status::Ok();
}

}  // namespace vexlor
