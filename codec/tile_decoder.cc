// Tile decoder: the encoder's passes replayed through the MQ decoders, then the fill of
// undecoded planes, the signs and the inverse wavelet.
#include "codec/tile_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "codec/coefficient_masks.h"
#include "codec/cpu_clones.h"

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
  SignificanceBits* sig;  // significance of every detail coefficient, in flat order
  uint32_t offset;        // flat position of the subband's first coefficient
  uint16_t* mag;          // magnitude bits decoded so far
  uint8_t* sgn;           // 1 for negative, for the significant ones
  uint32_t width;
};

// Coefficients per run of a pass: 62, so that the flags above-left, above and above-right of
// every position of a run fit one 64-bit row (bits i .. i + 2 for position i).
constexpr unsigned kRun = 62;

// What a run's decisions gave: the flags as decideRun takes them in left (the run's own shifted
// up by one, with the ones decided), and bit i set for a new one at position i that is negative.
struct RunDecisions {
  uint64_t left;
  uint64_t negative;
};

// The significance decisions of one run at the open positions, with left and above as in
// decodePass, and the sign of each new one right after its decision, in the order the sign
// segment holds them. The sign coder's decisions depend on nothing but its own segment; taken
// here, among the significance decisions, the processor works on both chains of decisions at
// once. A function of its own, with the significance coder's registers in locals for the run,
// so that the loop keeps coder and flags in machine registers (the sign coder's stay in memory:
// they are needed once in several decisions); built twice, for any x86-64 and for x86-64-v3
// (shifts by any register, lzcnt), the one the processor runs chosen when the program loads.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
RunDecisions decideRun(MqDecoder& coder, MqDecoder& sign, uint64_t open, uint64_t left, uint64_t above,
                       uint64_t aboveOf0) {
  MqDecoder::Run decisions(coder);
  uint64_t negative = 0;
  while (open != 0) {
    unsigned i = static_cast<unsigned>(std::countr_zero(open));
    const unsigned cx = significanceContext(left >> i, above >> i);
    bool one;
    if (cx == 0) {
      // Open positions from i on with nothing set above them keep context 0 while their
      // decisions are 0 (the left neighbour of each is the one before, just decided 0): take
      // those decisions up to the first 1 at once. run ≥ 1, as cx = 0 clears bit i of busy.
      const uint64_t busy = above | (above >> 1) | (above >> 2);
      const uint64_t quiet = (open & ~busy) >> i;
      const uint32_t run = static_cast<uint32_t>(std::countr_zero(~quiet));
      const uint32_t zeros = decisions.decodeZerosToOne(0, run);
      one = zeros < run;
      i += zeros - (one ? 0 : 1);  // the 1, or the last 0 taken
      open &= ~lowBits(i + 1);
    } else {
      open &= open - 1;
      one = decisions.decode(cx) != 0;
    }
    if (one) {
      left |= uint64_t{2} << i;
      above |= aboveOf0 << i;  // above-left of position i + w + 1; bits past 63 drop out
      negative |= uint64_t{sign.decodeEven(0)} << i;
    }
  }
  return {left, negative};
}

// One scheduled pass over the coefficients [0, end) of a subband at plane p, in runs of kRun.
// A coefficient significant before the pass takes its refinement bit; every other one takes a
// significance decision. The two sets are fixed before the run's decisions, since a decision
// only sets the flag of its own coefficient, so each run takes its refinement bits in one
// sweep and its decisions in another; the decisions' order and contexts are those of a single
// sweep. The new ones take their signs with their decisions.
//
// The flags a decision's context reads are kept in registers: the run's own flags shifted up by
// one with the flag before the run below them (left, so bit i is the left neighbour of
// position i), and the row above, bit k of which is the flag at k − w − 1 from the run's start.
// Both are read once per run from the stored bits, which change only at the run's end; a flag
// set in this run is added to the row as well when it lies above a later position of the run.
void decodePass(const BandView& b, uint32_t end, unsigned p, MqDecoder& significance, MqDecoder& sign,
                RefinementReader& refinement) {
  const uint32_t w = b.width;
  // Where a flag set at position 0 lands in the row above: above-left of position w + 1, or
  // nowhere when that lies past the run's 64 bits.
  const uint64_t aboveOf0 = shiftUp(1, w + 1);
  for (uint32_t base = 0; base < end; base += kRun) {
    const unsigned n = std::min<uint32_t>(kRun, end - base);
    const int64_t at = int64_t{b.offset} + base;
    uint16_t* const m = b.mag + base;
    const uint64_t members = b.sig->word(at) & lowBits(n);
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
    if (open == 0) continue;
    uint64_t left = (members << 1) | static_cast<uint64_t>(b.sig->test(at - 1));  // n ≤ 62: nothing lost
    const RunDecisions r = decideRun(significance, sign, open, left, b.sig->word(at - w - 1), aboveOf0);
    // The run's new ones: their magnitude bit and their sign. Kept out of the decision loop so
    // that its registers hold the coder and the flags.
    const uint64_t ones = (r.left >> 1) & ~members;
    if (ones == 0) continue;
    b.sig->set(at, ones);
    uint8_t* const sg = b.sgn + base;
    for (uint64_t f = ones; f != 0; f &= f - 1) {
      const unsigned i = static_cast<unsigned>(std::countr_zero(f));
      m[i] = static_cast<uint16_t>(m[i] | (1u << p));
      sg[i] = static_cast<uint8_t>((r.negative >> i) & 1);
    }
  }
}

// The detail coefficients while they are decoded, in the flat order of the subbands.
struct DetailPlanes {
  SignificanceBits* sig;  // significance; a coefficient is significant exactly when mag ≠ 0
  uint16_t* mag;          // magnitude bits decoded so far
  uint8_t* sgn;           // 1 for negative, valid where mag ≠ 0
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
    const uint32_t off = L.bandOffset[k];
    uint16_t* m = c.mag + off;
    uint8_t* sg = c.sgn + off;
    MqDecoder::Run sig(significance);
    for (uint32_t j = 0; j < L.bandSize[k]; ++j) {
      if (sig.decode(0)) {
        if (m[j] == 0) {
          sg[j] = static_cast<uint8_t>(sign.decodeEven(0));
          c.sig->set(off + j, 1);
        }
        m[j] |= bitValue;
      }
    }
    progress.visits[k] = 1;
  }
}

// The scheduled passes up to the stop words.
void decodePasses(const TileLayout& L, const uint8_t* count, uint32_t stopCounter, int32_t stopIndex,
                  const DetailPlanes& c, MqDecoder& significance, MqDecoder& sign, RefinementReader& refinement,
                  Progress& progress) {
  for (int e = 0; e < kPassCount; ++e) {
    if (passSkipped(kPassSchedule[e], count)) continue;
    const unsigned k = kPassSchedule[e].subband;
    const uint32_t size = L.bandSize[k];
    const bool stopPass = passCounter(e) == stopCounter;
    const bool stopInside = stopPass && stopIndex >= 0 && static_cast<uint32_t>(stopIndex) < size;
    const uint32_t end = stopInside ? static_cast<uint32_t>(stopIndex) + 1 : size;
    const BandView band{c.sig, L.bandOffset[k], c.mag + L.bandOffset[k], c.sgn + L.bandOffset[k], L.bandWidth[k]};
    decodePass(band, end, kPassSchedule[e].plane, significance, sign, refinement);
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
// significant coefficients (those with a magnitude bit); then the signs go on. Without
// branches: significance and signs are 0 or 1. The magnitudes are cleared as they are read,
// so that the next tile finds them all 0 without a pass of its own; a subband that no pass
// reached holds no magnitude bit and comes out as zeros without reading them. Built twice, as
// decideRun is: the loops are vectorised, twice as wide on x86-64-v3.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void reconstruct(const TileLayout& L, const uint8_t* count, const Progress& progress, const DetailPlanes& c,
                 int16_t* detail) {
  for (int k = 0; k < kDetailSubbands; ++k) {
    const uint32_t off = L.bandOffset[k];
    if (progress.visits[k] == 0 && k != progress.partialBand) {
      std::fill_n(detail + off, L.bandSize[k], int16_t{0});
      continue;
    }
    const auto fillFor = [&](int seen) -> uint32_t {
      const int next = count[k] - 1 - seen;
      return next >= 1 ? (1u << next) - 1 : 0;
    };
    const auto fill = [&](uint32_t from, uint32_t to, uint32_t ones) {
      for (uint32_t i = off + from; i < off + to; ++i) {
        const uint32_t significant = c.mag[i] != 0;
        const uint32_t v = c.mag[i] | (ones & (0u - significant));
        const uint32_t negative = c.sgn[i] & significant;
        detail[i] = static_cast<int16_t>((v ^ (0u - negative)) + negative);
        c.mag[i] = 0;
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
  // Every coefficient is written below (LL5 here, the details by the reconstruction). They go
  // straight into out unless out overlaps the payload: LL5 is written before the MQ decoders
  // have read their segments, so a shared buffer takes the detour through coefficients_.
  const auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  const bool apart = address(out.data() + n) <= address(payload.data()) ||
                     address(payload.data() + payload.size()) <= address(out.data());
  if (!apart) coefficients_.resize(n);
  int16_t* const coef = apart ? out.data() : coefficients_.data();
  for (uint32_t i = 0; i < ll; ++i) coef[i] = static_cast<int16_t>(loadU16Le(llBytes.data() + 2 * size_t{i}));
  sign_.start(rd.bytes(len1));
  significanceCoder_.start(rd.bytes(len2));
  RefinementReader refinement(rd.bytes(len3));

  uint32_t widestBand = 0;
  for (int k = 0; k < kDetailSubbands; ++k) {
    widestBand = std::max(widestBand, L.bandWidth[k]);
  }
  significance_.reset(d, widestBand);
  // The magnitudes are all 0 between tiles (reconstruct clears what it reads) unless the last
  // tile was refused half-way; only then, or when they grow, do they take a pass here.
  if (!magnitudesClear_) std::fill(magnitudes_.begin(), magnitudes_.end(), uint16_t{0});
  if (magnitudes_.size() < d) magnitudes_.resize(d);
  magnitudesClear_ = false;
  // Signs are read only where a magnitude bit is set, which is where they were decoded.
  signs_.resize(d);
  const DetailPlanes planes{&significance_, magnitudes_.data(), signs_.data()};

  Progress progress;
  decodeHighPlanes(L, count, planes, significanceCoder_, sign_, progress);
  decodePasses(L, count, stopCounter, stopIndex, planes, significanceCoder_, sign_, refinement, progress);
  if (refinement.overrun()) return Corrupt("refinement segment ends early");
  reconstruct(L, count, progress, planes, coef + ll);
  magnitudesClear_ = true;

  wavelet_.inverseTransform(coef, width, height);
  if (!apart) std::memcpy(out.data(), coef, n * sizeof(int16_t));
  return Status::Ok();
}

}  // namespace vexlor
