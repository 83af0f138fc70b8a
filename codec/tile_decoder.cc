// Tile decoder: the encoder's passes replayed through the MQ decoders, then the fill of
// undecoded planes, the signs and the inverse wavelet.
#include "codec/tile_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "base/file_io.h"
#include "codec/coefficient_masks.h"
#include "codec/cpu_clones.h"
#include "codec/mask_bits.h"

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

// The magnitude bits and the signs of the detail coefficients while they are decoded, as bit
// planes: one bit per coefficient for each of the 16 planes a magnitude bit can lie on, and one
// for the signs (kSignPlane). A pass then sets a run's bits of its plane with a word or two,
// and the reconstruction turns the planes into coefficients once, 16 at a time. Each subband
// starts on a word of its own, so that the reconstruction reads 64 coefficients of a plane
// with one load; each plane ends with a spare word, which a write at the last subband's end
// reaches with no bits.
constexpr unsigned kPlanes = 16;
constexpr unsigned kSignPlane = kPlanes;

struct DetailPlanes {
  SignificanceBits* sig;  // significance of every detail coefficient, in flat order
  uint64_t* words;        // plane q's words from words + q × planeWords
  size_t planeWords;
  std::array<uint32_t, kDetailSubbands> bandWord;  // each subband's first word in a plane

  // The words of plane q for subband k: bit j of the subband is bit j % 64 of word j / 64.
  uint64_t* band(unsigned q, int k) const { return words + q * planeWords + bandWord[k]; }
};

// Where one subband's coefficients live during decoding.
struct BandView {
  SignificanceBits* sig;  // significance of every detail coefficient, in flat order
  uint32_t offset;        // flat position of the subband's first coefficient
  uint64_t* plane;        // the subband's bits of the pass's plane
  uint64_t* sgn;          // the subband's sign bits
  uint32_t width;
  bool depositFast;  // the refinement bits are spread with depositBitsInstruction
};

// The number of ones in x. std::popcount is a library call on a build for any x86-64 (no
// POPCNT instruction there); this is the same count in a dozen inline operations.
inline unsigned countOnes(uint64_t x) {
#ifdef __POPCNT__
  return static_cast<unsigned>(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
#endif
}

// The refinement bits of the members, read first member first, on the members' positions.
// Taken 32 members at most at a time, as the reader shows 57 bits or more.
inline uint64_t refinementBits(RefinementReader& refinement, uint64_t members, bool depositFast) {
  uint64_t placed = 0;
  for (unsigned half = 0; half < 64; half += 32) {
    const uint64_t h = (members >> half) & 0xFFFFFFFFu;
    if (h == 0) continue;
    // The first member's bit in bit 0, the next in bit 1 ...
    placed |= depositBits(reverseBits(refinement.peek()), h, depositFast) << half;
    refinement.skip(countOnes(h));
  }
  return placed;
}

// Coefficients per run of a pass: 61, so that the flags above-left, above and above-right of
// every position of a run fit one 64-bit row (bits i .. i + 2 for position i) with bit 63 to
// spare: cleared, it gives position 63, the run's end in decideRun, context 0.
constexpr unsigned kRun = 61;

// What a run's decisions gave: the flags as decideRun takes them in left (the run's own shifted
// up by one, with the ones decided), and bit i set for a new one at position i that is negative.
struct RunDecisions {
  uint64_t left;
  uint64_t negative;
};

// The significance decisions of one run at the open positions, with left and above as in
// decodePass, then the signs of the new ones, in the order the sign segment holds them.
//
// A decision in a context with a significant neighbour is an LPS about one time in three, so a
// branch on it would miss about once a decision. These decisions are taken without one
// (decodeBranchless), in a chain along the run: the next open position's context is its three
// flags above, fixed for the run, and its left flag, which is the decision just taken when the
// position is the next one. Both rows that context may take are read before the decision, so
// that the next decision waits on no load. The chain stops at the run's end and before a
// position in context 0, where the zeros up to the next 1 are taken at once
// (decodeZerosToOne). In a subband narrower than a run (w + 1 < 64: kNarrow), a new one at i
// sets a flag in the row above positions i + w − 1 .. i + w + 1 of the run: there the chain
// adds each decision to above as well, and stops before a position whose context the decision
// may change, to read it again.
//
// The signs come once the run's decisions are known, branch-free too, as they are near even.
// Inlined into decodePass, whose significance decoder's registers it takes, so that they stay
// in machine registers from one run to the next.
template <bool kNarrow>
[[gnu::always_inline]] inline RunDecisions decideRun(MqDecoder::Run& decisions, MqDecoder& sign,
                                                     uint64_t open, uint64_t left, uint64_t above,
                                                     uint64_t aboveOf0, uint32_t w) {
  const uint64_t leftBefore = left;
  // Bit 63 lies above no position (n ≤ 61); kept clear, it makes the context of position 63
  // zero (left's bit 63 is never set), so the chain stops there on the context alone.
  constexpr uint64_t kPositions = ~(uint64_t{1} << 63);
  above &= kPositions;
  while (open != 0) {
    unsigned i = static_cast<unsigned>(std::countr_zero(open));
    unsigned cx = significanceContext(left >> i, above >> i);
    if (cx == 0) {
      // Open positions from i on with nothing set above them keep context 0 while their
      // decisions are 0 (the left neighbour of each is the one before, just decided 0): take
      // those decisions up to the first 1 at once. run ≥ 1, as cx = 0 clears bit i of busy.
      const uint64_t busy = above | (above >> 1) | (above >> 2);
      const uint64_t quiet = (open & ~busy) >> i;
      const uint32_t run = static_cast<uint32_t>(std::countr_zero(~quiet));
      const uint32_t zeros = decisions.decodeZerosToOne(0, run);
      const bool one = zeros < run;
      i += zeros - (one ? 0 : 1);  // the 1, or the last 0 taken
      open &= ~lowBits(i + 1);
      if (one) {
        left |= uint64_t{2} << i;
        if constexpr (kNarrow) above |= (aboveOf0 << i) & kPositions;  // above-left of position i + w + 1
      }
      continue;
    }
    // The chain. Bit 63 of open, never a position (n ≤ 61), stands for the run's end, so that
    // the next position is always found with countr_zero; its context is 0, which ends the
    // chain as any position in context 0 does.
    constexpr uint64_t kEnd = uint64_t{1} << 63;
    uint64_t* at = decisions.slot(cx);  // the decision's context's row
    unsigned after = i + 1;             // the position after the decision's
    uint64_t row = *at;
    open |= kEnd;
    for (;;) {
      open &= open - 1;
      const unsigned j = static_cast<unsigned>(std::countr_zero(open));
      // The next position's context and row whichever way the decision goes, so that the
      // next decision waits on no load: its left flag is the decision when it is the next
      // position along, and fixed otherwise. The rows are read before the decision's own
      // row is stored, so that they wait on no store; one is stale only when the next
      // context is the decision's own, which then takes the row the decision leaves.
      const size_t along = j == after;
      const size_t cx0 = significanceContext(left >> j, above >> j);
      const unsigned one = decisions.decodeBranchlessHeld(row);
      const uint64_t row0 = decisions.row(cx0), row1 = decisions.row(cx0 | along);
      *at = row;
      left |= uint64_t{one} << after;
      const size_t next = cx0 | (one & along);
      uint64_t* const nextAt = decisions.slot(next);
      const uint64_t nextRow = MqDecoder::Run::pickIfDifferent(nextAt, at, MqDecoder::Run::pick(one, row1, row0), row);
      if constexpr (kNarrow) {
        // The decision's flag above position after + w − 1 on (above-left of after + w);
        // j ≥ after − 1 + w − 1 may read it.
        above |= (aboveOf0 << (after - 1)) & (uint64_t{0} - one) & kPositions;
        if (j + 2 - after >= w) break;
      }
      if (next == 0) break;
      after = j + 1;
      at = nextAt;
      row = nextRow;
    }
    open &= ~kEnd;
  }
  const uint64_t ones = (left ^ leftBefore) >> 1;
  uint64_t negative = 0;
  if (ones != 0) {
    MqDecoder::Run signs(sign);
    uint64_t row = signs.row(0);
    for (uint64_t o = ones; o != 0; o &= o - 1)
      negative |= (o & (uint64_t{0} - o)) & (uint64_t{0} - uint64_t{signs.decodeBranchlessHeld(row)});
    signs.keep(0, row);
  }
  return {left, negative};
}

// One scheduled pass over the coefficients [0, end) of a subband at one plane, in runs of kRun.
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
//
// A function of its own, with the significance decoder's registers in locals for the pass, so
// that the loops keep them and the flags in machine registers; built twice, for any x86-64 and
// for x86-64-v3 (shifts by any register, lzcnt, popcnt), the one the processor runs chosen when
// the program loads.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void decodePass(const BandView& b, uint32_t end, MqDecoder& significance, MqDecoder& sign,
                RefinementReader& refinement) {
  MqDecoder::Run decisions(significance);
  const uint32_t w = b.width;
  // Where a flag set at position 0 lands in the row above: above-left of position w + 1, or
  // nowhere when that lies past the run's 64 bits.
  const uint64_t aboveOf0 = shiftUp(1, w + 1);
  for (uint32_t base = 0; base < end; base += kRun) {
    const unsigned n = std::min<uint32_t>(kRun, end - base);
    const int64_t at = int64_t{b.offset} + base;
    const uint64_t members = b.sig->word(at) & lowBits(n);
    if (members != 0) setBits(b.plane, base, refinementBits(refinement, members, b.depositFast));
    uint64_t open = ~members & lowBits(n);
    if (open == 0) continue;
    uint64_t left = (members << 1) | static_cast<uint64_t>(b.sig->test(at - 1));  // n ≤ 61: nothing lost
    const uint64_t above = b.sig->word(at - w - 1);
    if ((left | (above & lowBits(n + 2))) == 0) {
      // No flag in or around the run: every position is in context 0 while the decisions are
      // 0, so they are taken at once, up to the first that renormalises or is an LPS (the
      // run's context-0 decisions as decideRun takes them, without its bookkeeping).
      open &= ~lowBits(decisions.decodeZeros(0, n));
      if (open == 0) continue;
    }
    const RunDecisions r = aboveOf0 != 0 ? decideRun<true>(decisions, sign, open, left, above, aboveOf0, w)
                                         : decideRun<false>(decisions, sign, open, left, above, aboveOf0, w);
    // The run's new ones: their magnitude bit and their sign.
    const uint64_t ones = (r.left >> 1) & ~members;
    if (ones == 0) continue;
    b.sig->set(at, ones);
    setBits(b.plane, base, ones);
    setBits(b.sgn, base, r.negative);
  }
}

// How far decoding got: per subband the passes that visited every coefficient, and the head
// [0, partialEnd) of the pass that a stop cut short, visited once more.
struct Progress {
  uint8_t visits[kDetailSubbands] = {};
  uint8_t lowestPlane[kDetailSubbands] = {};  // the lowest plane a pass reached, where visited
  int partialBand = -1;
  uint32_t partialEnd = 0;
};

// The top plane of the subbands whose count exceeds the nine scheduled planes, in context 0.
void decodeHighPlanes(const TileLayout& L, const uint8_t* count, const DetailPlanes& c, MqDecoder& significance,
                      MqDecoder& sign, Progress& progress) {
  for (int k = 0; k < kDetailSubbands; ++k) {
    if (count[k] < 10) continue;
    const unsigned plane = count[k] - 1u;
    const uint32_t off = L.bandOffset[k];
    uint64_t* const m = c.band(plane, k);
    uint64_t* const sg = c.band(kSignPlane, k);
    MqDecoder::Run sig(significance);
    for (uint32_t j = 0; j < L.bandSize[k]; ++j) {
      if (sig.decode(0)) {
        if (!c.sig->test(off + j)) {
          setBits(sg, j, sign.decodeEven(0));
          c.sig->set(off + j, 1);
        }
        setBits(m, j, 1);
      }
    }
    progress.visits[k] = 1;
    progress.lowestPlane[k] = static_cast<uint8_t>(plane);
  }
}

// The scheduled passes up to the stop words.
void decodePasses(const TileLayout& L, const uint8_t* count, uint32_t stopCounter, int32_t stopIndex,
                  const DetailPlanes& c, MqDecoder& significance, MqDecoder& sign, RefinementReader& refinement,
                  bool depositFast, Progress& progress) {
  for (int e = 0; e < kPassCount; ++e) {
    if (passSkipped(kPassSchedule[e], count)) continue;
    const unsigned k = kPassSchedule[e].subband;
    const uint32_t size = L.bandSize[k];
    const bool stopPass = passCounter(e) == stopCounter;
    const bool stopInside = stopPass && stopIndex >= 0 && static_cast<uint32_t>(stopIndex) < size;
    const uint32_t end = stopInside ? static_cast<uint32_t>(stopIndex) + 1 : size;
    const unsigned plane = kPassSchedule[e].plane;
    const BandView band{c.sig, L.bandOffset[k], c.band(plane, k), c.band(kSignPlane, k), L.bandWidth[k], depositFast};
    decodePass(band, end, significance, sign, refinement);
    progress.lowestPlane[k] = static_cast<uint8_t>(plane);  // each subband's planes come downwards
    if (end < size) {
      progress.partialBand = static_cast<int>(k);
      progress.partialEnd = end;
      return;
    }
    ++progress.visits[k];
    if (stopInside || (stopPass && stopIndex == -1)) return;
  }
}

// Bits j .. j + 15 of a plane's words (j a multiple of 16), with one load where the words
// keep their low bytes first.
inline uint16_t sixteenBits(const uint64_t* words, uint32_t j) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(words) + j / 8, sizeof v);
    return v;
  } else {
    return static_cast<uint16_t>(words[j / 64] >> (j % 64));
  }
}

// The coefficients from the planes, 16 at a time: each plane's 16 bits spread over 16 lanes
// (each lane tests its own bit) and put on the plane's bit. Planes not decoded are filled with
// ones below the lowest decoded plane (2^p − 1) in significant coefficients (those with a
// magnitude bit); then the signs go on. Without branches: significance and signs are lane
// masks. The planes' words are cleared once read, so that the
// next tile finds them all 0 without a pass of its own (a run of 64 with no bit in any plane is
// all zeros, written without the lanes' work); a subband that no pass reached holds no
// bit and comes out as zeros without reading them. Built twice, as decideRun is: the vectors
// are 32 bytes, two registers each on a processor before x86-64-v3.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void reconstruct(const TileLayout& L, const uint8_t* count, const Progress& progress, const DetailPlanes& c,
                 int16_t* detail) {
  typedef uint16_t Lanes __attribute__((vector_size(32)));
  constexpr Lanes kLaneBit = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  constexpr Lanes kLane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int k = 0; k < kDetailSubbands; ++k) {
    const uint32_t size = L.bandSize[k];
    int16_t* const out = detail + L.bandOffset[k];
    if (progress.visits[k] == 0 && k != progress.partialBand) {
      std::fill_n(out, size, int16_t{0});
      continue;
    }
    const auto fillFor = [&](int seen) -> uint16_t {
      const int next = count[k] - 1 - seen;
      return static_cast<uint16_t>(next >= 1 ? (1u << next) - 1 : 0);
    };
    const uint32_t cut = k == progress.partialBand ? progress.partialEnd : 0;  // seen once more
    const uint16_t fillHead = fillFor(progress.visits[k] + 1), fillRest = fillFor(progress.visits[k]);
    // The planes that may hold bits: the high plane of a count above the scheduled nine, and
    // the scheduled ones from the top down to the lowest a pass reached.
    uint64_t* words[kPlanes];
    uint16_t bit[kPlanes];
    unsigned planes = 0;
    const auto take = [&](unsigned p) {
      words[planes] = c.band(p, k);
      bit[planes++] = static_cast<uint16_t>(1u << p);
    };
    if (count[k] > 9) take(count[k] - 1u);
    for (unsigned p = std::min<unsigned>(count[k], 9); p-- > progress.lowestPlane[k];) take(p);
    uint64_t* const sg = c.band(kSignPlane, k);
    for (uint32_t at = 0; at < size; at += 64) {
      const uint32_t word = at / 64, end = std::min(at + 64, size);
      uint64_t any = 0;
      for (unsigned i = 0; i < planes; ++i) any |= words[i][word];
      if (any == 0) {
        // No magnitude bit in these 64: all zeros, whatever the fill (only for significant
        // ones) and the signs (set only on significant ones) say. Common in the fine subbands
        // of a lossy tile.
        std::fill(out + at, out + end, int16_t{0});
        continue;
      }
      for (uint32_t j = at; j < end; j += 16) {
        Lanes m = {};
        for (unsigned i = 0; i < planes; ++i) {
          const Lanes bits = Lanes{} + sixteenBits(words[i], j);
          m |= static_cast<Lanes>((bits & kLaneBit) == kLaneBit) & bit[i];
        }
        const Lanes significant = static_cast<Lanes>(m != 0);
        const uint16_t head = static_cast<uint16_t>(cut > j ? std::min(cut - j, 16u) : 0);  // lanes before the cut
        const Lanes inHead = static_cast<Lanes>(kLane < head);
        const Lanes fill = (inHead & fillHead) | (~inHead & fillRest);
        const Lanes negative = static_cast<Lanes>(((Lanes{} + sixteenBits(sg, j)) & kLaneBit) == kLaneBit);
        const Lanes v = m | (fill & significant);
        const Lanes value = (v ^ negative) - negative;
        // The last lanes of a subband's last chunk lie past it (their bits are clear).
        if (j + 16 <= size) {
          std::memcpy(out + j, &value, sizeof value);
        } else {
          for (uint32_t i = j; i < size; ++i) out[i] = static_cast<int16_t>(value[i - j]);
        }
      }
    }
    for (unsigned i = 0; i < planes; ++i) std::fill_n(words[i], (size + 63) / 64, uint64_t{0});
    std::fill_n(sg, (size + 63) / 64, uint64_t{0});
  }
}

}  // namespace

TileDecoder::TileDecoder() : depositFast_(depositIsFast()) {}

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
  // The planes' layout: each subband from a word of its own, a spare word at each plane's end.
  DetailPlanes planes{&significance_, nullptr, 0, {}};
  for (int k = 0; k < kDetailSubbands; ++k) {
    planes.bandWord[k] = static_cast<uint32_t>(planes.planeWords);
    planes.planeWords += (L.bandSize[k] + 63) / 64;
  }
  ++planes.planeWords;
  // The planes are all 0 between tiles (reconstruct clears what it reads) unless the last
  // tile was refused half-way; only then, or when they grow, do they take a pass here.
  if (!planesClear_) std::fill(planes_.begin(), planes_.end(), uint64_t{0});
  if (const size_t words = (kPlanes + 1) * planes.planeWords; planes_.size() < words) {
    // Fresh memory: mapped in one call rather than a fault per page as the zero fill reaches it.
    planes_.reserve(words);
    populateForWriting(planes_.data(), words * sizeof(uint64_t));
    planes_.resize(words);
  }
  planesClear_ = false;
  planes.words = planes_.data();

  Progress progress;
  decodeHighPlanes(L, count, planes, significanceCoder_, sign_, progress);
  decodePasses(L, count, stopCounter, stopIndex, planes, significanceCoder_, sign_, refinement, depositFast_,
               progress);
  if (refinement.overrun()) return Corrupt("refinement segment ends early");
  reconstruct(L, count, progress, planes, coef + ll);
  planesClear_ = true;

  wavelet_.inverseTransform(coef, width, height);
  if (!apart) std::memcpy(out.data(), coef, n * sizeof(int16_t));
  return Status::Ok();
}

}  // namespace vexlor
