// Tile decoder: the encoder's passes replayed through the MQ decoders, then the fill of
// undecoded planes, the signs and the inverse wavelet.
#include "codec/tile_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "codec/coefficient_masks.h"

namespace vexlor {
namespace {

// Refinement bits, most significant first. Bits past the segment read as 0 and mark the
// payload bad.
class RefinementReader {
 public:
  explicit RefinementReader(std::span<const uint8_t> seg) : data_(seg.data()), len_(seg.size()) {}

  // The next 57 or more bits, left-aligned, without taking them.
  inline uint64_t peek() const {
    const size_t q = pos_ >> 3;
    uint64_t v = 0;
    if (q + 8 <= len_) {
      v = (uint64_t{loadU32Be(data_ + q)} << 32) | loadU32Be(data_ + q + 4);
    } else {
      for (size_t i = q; i < len_; ++i) v |= uint64_t{data_[i]} << (56 - 8 * (i - q));
    }
    return v << (pos_ & 7);
  }
  void skip(unsigned n) { pos_ += n; }
  bool overrun() const { return pos_ > 8 * len_; }

 private:
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
};

// Where one subband's coefficients live during decoding.
struct BandView {
  uint8_t* flags;    // significance, 0 or 1
  uint16_t* mag;     // magnitude bits decoded so far
  uint32_t width;
};

// One scheduled pass over the coefficients [0, end) of a subband at plane p, in runs of 64.
// A coefficient significant before the pass takes its refinement bit; every other one takes a
// significance decision. The two sets are fixed before the run's decisions, since a decision
// only sets the flag of its own coefficient, so each run takes its refinement bits in one
// sweep and its decisions in another; the decisions' order and contexts are those of a single
// sweep. Signs are taken afterwards in the order the coefficients became significant, which
// is the order the sign segment holds them in; fresh receives those positions.
uint32_t decodePass(const BandView& b, uint32_t end, unsigned p, MqDecoder& significance,
                    RefinementReader& refinement, uint32_t* fresh) {
  uint32_t freshCount = 0;
  MqDecoder::Run sig(significance);
  for (uint32_t base = 0; base < end; base += 64) {
    const unsigned n = std::min<uint32_t>(64, end - base);
    uint8_t* const s = b.flags + base;
    uint16_t* const m = b.mag + base;
    const uint64_t members = packFlags(s, n);
    for (unsigned half = 0; half < n; half += 32) {
      uint32_t h = static_cast<uint32_t>(members >> half);
      if (h == 0) continue;
      const uint64_t bits = refinement.peek();
      unsigned taken = 0;
      do {
        const unsigned i = half + static_cast<unsigned>(std::countr_zero(h));
        h &= h - 1;
        m[i] = static_cast<uint16_t>(m[i] | (((bits << taken) >> 63) << p));
        ++taken;
      } while (h != 0);
      refinement.skip(taken);
    }
    uint64_t open = ~members & lowBits(n);
    // Bit i of busy: some flag above position i (above-left, above, above-right) is set. A
    // decision of 1 at i sets the flag above positions i + w − 1 .. i + w + 1, so busy is kept
    // up to date when those lie in this run.
    uint64_t busy = aboveFlags(s, b.width, n);
    while (open != 0) {
      const unsigned i = static_cast<unsigned>(std::countr_zero(open));
      const unsigned cx = significanceContext(s, i, b.width);
      if (cx == 0) {
        // Open positions from i on with nothing set above them keep context 0 while their
        // decisions are 0: take those decisions at once.
        const uint64_t quiet = (open & ~busy) >> i;
        const uint32_t run = static_cast<uint32_t>(std::countr_zero(~quiet));
        const uint32_t zeros = sig.decodeZeros(0, run);
        if (zeros != 0) {
          open &= ~lowBits(i + zeros);
          continue;
        }
      }
      open &= open - 1;
      if (sig.decode(cx)) {
        s[i] = 1;
        m[i] = static_cast<uint16_t>(m[i] | (1u << p));
        fresh[freshCount++] = base + i;
        busy |= busyBelow(i, b.width);
      }
    }
  }
  return freshCount;
}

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
  // Every coefficient is written below (LL5 here, the details by the reconstruction).
  coefficients_.resize(n);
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
  // Signs are read only where the flag is set, which is where they were decoded.
  signs_.resize(d);
  uint8_t* const sgn = signs_.data();
  uint32_t largestBand = 0;
  for (int k = 0; k < kDetailSubbands; ++k) largestBand = std::max(largestBand, L.bandSize[k]);
  fresh_.resize(largestBand);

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
    if (passSkipped(kPassSchedule[e], count)) continue;
    const unsigned k = kPassSchedule[e].subband;
    const unsigned p = kPassSchedule[e].plane;
    const uint32_t counter = passCounter(e);
    const uint32_t size = L.bandSize[k];
    const bool stopPass = counter == stopCounter;
    const bool stopInside = stopPass && stopIndex >= 0 && static_cast<uint32_t>(stopIndex) < size;
    const uint32_t end = stopInside ? static_cast<uint32_t>(stopIndex) + 1 : size;
    const BandView band{flags + L.bandOffset[k], mag + L.bandOffset[k], L.bandWidth[k]};
    const uint32_t freshCount = decodePass(band, end, p, significance_, refinement, fresh_.data());
    uint8_t* sg = sgn + L.bandOffset[k];
    {
      MqDecoder::Run signs(sign_);
      for (uint32_t f = 0; f < freshCount; ++f) sg[fresh_[f]] = static_cast<uint8_t>(signs.decodeEven(0));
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

  // Planes not decoded are filled with ones below the lowest decoded plane (2^p − 1) in
  // significant coefficients; then the signs go on. Without branches: flags and signs are 0 or 1.
  int16_t* detail = coef + ll;
  for (int k = 0; k < kDetailSubbands; ++k) {
    const auto fillFor = [&](int seen) -> uint32_t {
      const int next = count[k] - 1 - seen;
      return next >= 1 ? (1u << next) - 1 : 0;
    };
    const uint32_t size = L.bandSize[k];
    const uint32_t cut = k == partialBand ? partialEnd : 0;  // coefficients seen once more
    const uint32_t off = L.bandOffset[k];
    const auto reconstruct = [&](uint32_t from, uint32_t to, uint32_t fill) {
      for (uint32_t i = off + from; i < off + to; ++i) {
        const uint32_t v = mag[i] | (fill & (0u - flags[i]));
        const uint32_t negative = sgn[i] & flags[i];
        detail[i] = static_cast<int16_t>((v ^ (0u - negative)) + negative);
      }
    };
    reconstruct(0, cut, fillFor(visits[k] + 1));
    reconstruct(cut, size, fillFor(visits[k]));
  }

  wavelet_.inverseTransform(coef, width, height);
  std::memcpy(out.data(), coef, n * sizeof(int16_t));
  return Status::Ok();
}

}  // namespace vexlor
