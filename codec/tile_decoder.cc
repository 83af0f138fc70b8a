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
      unsigned i = static_cast<unsigned>(std::countr_zero(open));
      const unsigned cx = significanceContext(s, i, b.width);
      bool one;
      if (cx == 0) {
        // Open positions from i on with nothing set above them keep context 0 while their
        // decisions are 0 (the left neighbour of each is the one before, just decided 0): take
        // those decisions up to the first 1 at once. run ≥ 1, as busy holds the flags above i.
        const uint64_t quiet = (open & ~busy) >> i;
        const uint32_t run = static_cast<uint32_t>(std::countr_zero(~quiet));
        const uint32_t zeros = sig.decodeZerosToOne(0, run);
        one = zeros < run;
        i += zeros - (one ? 0 : 1);  // the 1, or the last 0 taken
        open &= ~lowBits(i + 1);
      } else {
        open &= open - 1;
        one = sig.decode(cx) != 0;
      }
      if (one) {
        s[i] = 1;
        m[i] = static_cast<uint16_t>(m[i] | (1u << p));
        fresh[freshCount++] = base + i;
        busy |= busyBelow(i, b.width);
      }
    }
  }
  return freshCount;
}

// The detail coefficients while they are decoded, in the flat order of the subbands.
struct DetailPlanes {
  uint8_t* flags;  // significance, 0 or 1; positions before the first coefficient read 0
  uint16_t* mag;   // magnitude bits decoded so far
  uint8_t* sgn;    // 1 for negative, valid where the flag is set
};

// How far decoding got: per subband the passes that visited every coefficient, and the head
// [0, partialEnd) of the pass that a stop cut short, visited once more.
struct Progress {
  uint8_t visits[kDetailSubbands] = {};
  int partialBand = -1;
  uint32_t partialEnd = 0;
};

// The top plane of the subbands whose count exceeds the nine scheduled planes, in context 0.
void decodeHighPlanes(const TileLayout& L, const uint8_t* count, const DetailPlanes& c, MqDecoder& significance,
                      MqDecoder& sign, Progress& progress) {
  for (int k = 0; k < kDetailSubbands; ++k) {
    if (count[k] < 10) continue;
    const uint16_t bitValue = static_cast<uint16_t>(1u << (count[k] - 1u));
    uint16_t* m = c.mag + L.bandOffset[k];
    uint8_t* s = c.flags + L.bandOffset[k];
    uint8_t* sg = c.sgn + L.bandOffset[k];
    MqDecoder::Run sig(significance);
    for (uint32_t j = 0; j < L.bandSize[k]; ++j) {
      if (sig.decode(0)) {
        m[j] |= bitValue;
        if (!s[j]) {
          sg[j] = static_cast<uint8_t>(sign.decode(0));
          s[j] = 1;
        }
      }
    }
    progress.visits[k] = 1;
  }
}

// The scheduled passes up to the stop words: each pass's decisions and refinement bits, then
// its signs in the order the coefficients became significant.
void decodePasses(const TileLayout& L, const uint8_t* count, uint32_t stopCounter, int32_t stopIndex,
                  const DetailPlanes& c, MqDecoder& significance, MqDecoder& sign, RefinementReader& refinement,
                  uint32_t* fresh, Progress& progress) {
  for (int e = 0; e < kPassCount; ++e) {
    if (passSkipped(kPassSchedule[e], count)) continue;
    const unsigned k = kPassSchedule[e].subband;
    const uint32_t size = L.bandSize[k];
    const bool stopPass = passCounter(e) == stopCounter;
    const bool stopInside = stopPass && stopIndex >= 0 && static_cast<uint32_t>(stopIndex) < size;
    const uint32_t end = stopInside ? static_cast<uint32_t>(stopIndex) + 1 : size;
    const BandView band{c.flags + L.bandOffset[k], c.mag + L.bandOffset[k], L.bandWidth[k]};
    const uint32_t freshCount = decodePass(band, end, kPassSchedule[e].plane, significance, refinement, fresh);
    uint8_t* sg = c.sgn + L.bandOffset[k];
    MqDecoder::Run signs(sign);
    for (uint32_t f = 0; f < freshCount; ++f) sg[fresh[f]] = static_cast<uint8_t>(signs.decodeEven(0));
    if (end < size) {
      progress.partialBand = static_cast<int>(k);
      progress.partialEnd = end;
      return;
    }
    ++progress.visits[k];
    if (stopInside || (stopPass && stopIndex == -1)) return;
  }
}

// Planes not decoded are filled with ones below the lowest decoded plane (2^p − 1) in
// significant coefficients; then the signs go on. Without branches: flags and signs are 0 or 1.
void reconstruct(const TileLayout& L, const uint8_t* count, const Progress& progress, const DetailPlanes& c,
                 int16_t* detail) {
  for (int k = 0; k < kDetailSubbands; ++k) {
    const auto fillFor = [&](int seen) -> uint32_t {
      const int next = count[k] - 1 - seen;
      return next >= 1 ? (1u << next) - 1 : 0;
    };
    const uint32_t off = L.bandOffset[k];
    const auto fill = [&](uint32_t from, uint32_t to, uint32_t ones) {
      for (uint32_t i = off + from; i < off + to; ++i) {
        const uint32_t v = c.mag[i] | (ones & (0u - c.flags[i]));
        const uint32_t negative = c.sgn[i] & c.flags[i];
        detail[i] = static_cast<int16_t>((v ^ (0u - negative)) + negative);
      }
    };
    const uint32_t cut = k == progress.partialBand ? progress.partialEnd : 0;  // seen once more
    fill(0, cut, fillFor(progress.visits[k] + 1));
    fill(cut, L.bandSize[k], fillFor(progress.visits[k]));
  }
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
  magnitudes_.assign(d, 0);
  // Signs are read only where the flag is set, which is where they were decoded.
  signs_.resize(d);
  const DetailPlanes planes{flags_.data() + pad, magnitudes_.data(), signs_.data()};
  uint32_t largestBand = 0;
  for (int k = 0; k < kDetailSubbands; ++k) largestBand = std::max(largestBand, L.bandSize[k]);
  fresh_.resize(largestBand);

  Progress progress;
  decodeHighPlanes(L, count, planes, significance_, sign_, progress);
  decodePasses(L, count, stopCounter, stopIndex, planes, significance_, sign_, refinement, fresh_.data(), progress);
  if (refinement.overrun()) return Corrupt("refinement segment ends early");
  reconstruct(L, count, progress, planes, coef + ll);

  wavelet_.inverseTransform(coef, width, height);
  std::memcpy(out.data(), coef, n * sizeof(int16_t));
  return Status::Ok();
}

}  // namespace vexlor
