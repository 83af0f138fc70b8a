// Tile encoder: wavelet, high-plane pass, the fixed pass schedule and rate control.
#include "codec/tile_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"
#include "codec/coefficient_masks.h"
#include "codec/cpu_clones.h"
#include "codec/mask_bits.h"

namespace vexlor {
namespace {

// Turns a subband's two's-complement coefficients into sign-magnitude in place (bit 15 the
// sign) and returns the significant bits of the largest magnitude, taken before the change. All
// in 16-bit lanes, so that the sweep runs as vector operations on any x86-64.
uint8_t toSignMagnitude(int16_t* c, uint32_t size) {
  if (size == 0) return 10;
  int16_t lo = 0, hi = 0;
  for (uint32_t j = 0; j < size; ++j) {
    const int16_t v = c[j];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    const int16_t neg = static_cast<int16_t>(v >> 15);  // all ones for a negative value
    c[j] = static_cast<int16_t>(((v ^ neg) - neg) | (neg & 0x8000));
  }
  const unsigned largest = static_cast<unsigned>(std::max(static_cast<int>(hi), -static_cast<int>(lo)));
  return static_cast<uint8_t>(std::bit_width(largest));
}

// Bit i of the result is bit p ≤ 14 of magnitude m[i], for i < n ≤ 64.
inline uint64_t planeBits(const uint16_t* m, unsigned n, unsigned p) {
  uint64_t mask = 0;
  unsigned i = 0;
#if defined(__SSE2__)
  // Sixteen at a time (SSE2 is part of every x86-64): bit p moved up to each element's sign
  // bit, the elements packed to bytes with their signs kept, the byte signs gathered.
  const __m128i up = _mm_cvtsi32_si128(static_cast<int>(15 - p));
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_sll_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)), up);
    const __m128i hi = _mm_sll_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i + 8)), up);
    mask |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))} << i;
  }
#endif
  for (; i + 4 <= n; i += 4) {
    uint64_t x;
    std::memcpy(&x, m + i, 8);
    // Bit p of element e sits at bit 16e + p; the product moves it to bit 48 + e without carries.
    mask |= ((((x >> p) & 0x0001000100010001ull) * 0x0001000200040008ull) >> 48) << i;
  }
  for (; i < n; ++i) mask |= uint64_t{(m[i] >> p) & 1u} << i;
  return mask;
}

// The refinement segment: bits appended most significant first into a zeroed buffer, which
// has room for 8 bytes past the last complete one.
class RefinementWriter {
 public:
  explicit RefinementWriter(uint8_t* buf) : buf_(buf) {}
  // The 1 ≤ c ≤ 32 low bits of v, the highest first. The pending bits go out as 8 bytes at
  // once, the whole ones and zeros after them, and the count moves past the whole ones: a loop
  // over the bytes would end on a branch the processor rarely foresees.
  void append(uint64_t v, unsigned c) {
    acc_ = (acc_ << c) | v;
    pending_ += c;  // ≤ 39
    uint64_t out = acc_ << (64 - pending_);
    if constexpr (std::endian::native == std::endian::little) out = __builtin_bswap64(out);
    std::memcpy(buf_ + bytes_, &out, sizeof out);
    bytes_ += pending_ >> 3;
    pending_ &= 7;
  }
  // Writes the bits of an incomplete last byte (the rest of it stays zero).
  void finish() {
    if (pending_ != 0) buf_[bytes_] = static_cast<uint8_t>(acc_ << (8 - pending_));
  }
  size_t completeBytes() const { return bytes_; }

 private:
  uint8_t* buf_;
  size_t bytes_ = 0;
  uint64_t acc_ = 0;
  unsigned pending_ = 0;  // bits in acc_ not yet written, fewer than 8 between appends
};

// The bits of x at the set bits of mask to the refinement segment, the lowest first, taken one
// at a time.
inline void appendMemberBitsOneByOne(RefinementWriter& w, uint64_t x, uint64_t mask) {
  for (unsigned half = 0; half < 64; half += 32) {
    uint32_t h = static_cast<uint32_t>(mask >> half);
    uint64_t bits = 0;
    unsigned count = 0;
    while (h != 0) {
      const unsigned i = half + static_cast<unsigned>(std::countr_zero(h));
      h &= h - 1;
      bits = (bits << 1) | ((x >> i) & 1u);
      ++count;
    }
    if (count != 0) w.append(bits, count);
  }
}

// Whether pext runs in hardware: it is carried out in microcode exactly where pdep is (AMD's
// processors before family 19h and Hygon's), at tens of cycles or more. Asked once.
inline bool gatherIsFast() {
  static const bool fast = depositIsFast();
  return fast;
}

// The refinement bits of a run: bit i of x for each member i, the first member first. On a
// processor whose pext runs in hardware they are gathered at once and their order turned
// round: a member by member loop ends on a branch the processor rarely foresees. Processors
// that carry pext out in microcode, and builds without the two versions (the sanitizer ones),
// take the loop, so that the tests reach it.
inline void appendRefinementBits(RefinementWriter& w, uint64_t x, uint64_t members) {
#ifdef VEXLOR_BIT_INSTRUCTIONS
  if (gatherIsFast()) {
    const unsigned count = static_cast<unsigned>(std::popcount(members));
    if (count == 0) return;
    // The first member's bit on top: count ≤ 62 bits, written as two pieces of at most 32.
    const uint64_t bits = reverseBits(gatherBits(x, members)) >> (64 - count);
    if (count > 32) w.append(bits >> 32, count - 32);
    w.append(bits & 0xFFFFFFFFu, std::min(count, 32u));
    return;
  }
#endif
  appendMemberBitsOneByOne(w, x, members);
}

// Where one subband's coefficients live during coding, and the coders they go to.
struct PassCoders {
  SignificanceBits* sig;  // significance of every detail coefficient, in flat order
  uint32_t offset;        // flat position of the subband's first coefficient
  const uint16_t* mag;    // sign-magnitude
  uint32_t width;
  unsigned plane;
  MqEncoder& significance;
  MqEncoder& sign;
  RefinementWriter& refinement;
};

// One coefficient of a pass, step by step: its refinement bit, or its significance decision
// and, when it becomes significant, its sign.
inline void codeOne(const PassCoders& c, uint32_t j) {
  const unsigned bit = (c.mag[j] >> c.plane) & 1u;
  const int64_t at = int64_t{c.offset} + j;
  if (c.sig->test(at)) {
    c.refinement.append(bit, 1);
    return;
  }
  const unsigned cx = significanceContext(c.sig->word(at - 1), c.sig->word(at - c.width - 1));
  MqEncoder::Run(c.significance).encode(bit, cx);
  if (bit) {
    MqEncoder::Run(c.sign).encode(c.mag[j] >> 15, 0);
    c.sig->set(at, 1);
  }
}

// Coefficients per run: 62, so that the flags above-left, above and above-right of every
// position of a run fit one 64-bit row (bits i .. i + 2 for position i).
constexpr unsigned kRun = 62;

// The significance decisions of a run's open positions (see codeRun), the flags above masked
// by kAboveMask. Decisions outside the zero runs are a chain of branch-free ones (encodeHeld):
// each holds its context's record in a register and reads the next position's record before
// its own goes back, so that no decision waits on a load; where the next context is the same,
// the record read is stale and the decision's own is taken instead.
template <uint64_t kAboveMask>
[[gnu::always_inline]] inline void codeDecisions(MqEncoder& coder, uint64_t open, uint64_t left, uint64_t above,
                                                 uint64_t quietZeros) {
  // The coder's registers live in this block's locals, where no store can alias them.
  MqEncoder::Run decisions(coder);
  const auto contextAt = [&](unsigned i) { return significanceContext(left >> i, (above >> i) & kAboveMask); };
  if (open == 0) return;
  unsigned i = static_cast<unsigned>(std::countr_zero(open));
  unsigned cx = contextAt(i);
  uint64_t row = decisions.row(cx);
  for (;;) {
    if (cx == 0) {
      const uint32_t run = static_cast<uint32_t>(std::countr_zero(~(quietZeros >> i)));
      if (run != 0) {
        decisions.keep(0, row);
        decisions.encodeZeros(0, run);
        open &= ~lowBits(i + run);
        if (open == 0) return;
        i = static_cast<unsigned>(std::countr_zero(open));
        cx = contextAt(i);
        row = decisions.row(cx);
        continue;
      }
    }
    open &= open - 1;
    // Position 63 is never open (runs are at most 62 long): after the last decision the next
    // row is read there, harmlessly.
    const unsigned next = static_cast<unsigned>(std::countr_zero(open | uint64_t{1} << 63));
    const unsigned nextCx = contextAt(next);
    const uint64_t nextRow = decisions.row(nextCx);  // stale if nextCx is this decision's context
    // The decision is the flag the next position has on its left: bit i + 1 ≤ 62 of left.
    decisions.encodeHeld(static_cast<unsigned>(left >> (i + 1)) & 1u, row);
    decisions.keep(cx, row);
    if (open == 0) return;
    row = nextCx == cx ? row : nextRow;
    i = next;
    cx = nextCx;
  }
}

// The decision loop in functions of their own, so that their registers are allocated for the
// loop alone: inlined into codeRun, the loop got the coder's A kept in a stack slot, which
// every decision then waits on.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void codeDecisionsWide(MqEncoder& coder, uint64_t open, uint64_t left, uint64_t above, uint64_t quietZeros) {
  codeDecisions<7>(coder, open, left, above, quietZeros);
}
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void codeDecisionsOneColumn(MqEncoder& coder, uint64_t open, uint64_t left, uint64_t above, uint64_t quietZeros) {
  codeDecisions<3>(coder, open, left, above, quietZeros);
}

// The n ≤ kRun coefficients from base on, with the same output as n calls of codeOne. The
// coefficients significant before the run take their refinement bits in one sweep and the
// others their significance decisions in another: a decision only sets its own coefficient's
// flag, so the two sets are fixed before the run and the decisions see the same contexts as in
// a single sweep. Zero decisions in context 0 on positions with nothing significant to the left
// or above go to the coder together. The signs go in the order the coefficients become
// significant to their own coder, which holds nothing else, and so before the decisions: their
// short chain then runs beside the start of the decisions' longer one.
//
// As in the decoder, a decision's context comes from two words held in registers: the flags
// shifted up by one with the flag before the run below them (left, bit i the left neighbour of
// position i) and the row above (bit k is the flag at k − w − 1 from the run's start). Built
// for any x86-64 and for x86-64-v3 (shifts by any register, lzcnt), the one the processor runs
// chosen when the program loads.
[[gnu::noinline, VEXLOR_CPU_CLONES]]
void codeRun(const PassCoders& c, uint32_t base, unsigned n) {
  const int64_t at = int64_t{c.offset} + base;
  const uint16_t* const m = c.mag + base;
  const uint64_t members = c.sig->word(at) & lowBits(n);
  const uint64_t ones = planeBits(m, n, c.plane);
  appendRefinementBits(c.refinement, ones, members);
  // Every flag a decision's context reads is known before the run: the open positions that
  // become significant are those with a 1 to code, and a context reads only positions coded
  // before its own (left, and the row above, which for w ≥ 2 lies wholly before it). So left
  // and above are the run's final flags, and no decision changes them. For w = 1 the
  // above-right neighbour is the position itself, still clear when it is coded: the mask of
  // the three flags above drops it.
  const uint64_t open0 = ~members & lowBits(n);
  const uint64_t fresh = ones & open0;
  const uint64_t left = ((members | fresh) << 1) | static_cast<uint64_t>(c.sig->test(at - 1));  // n ≤ 62
  const uint64_t above = c.sig->word(at - c.width - 1) | shiftUp(fresh, c.width + 1);
  // Open positions with a 0 to code and nothing set above them: from a context-0 position on,
  // those in a row keep context 0 (the left neighbour of each is the one before, a 0). For
  // w = 1 the third flag is the position's own, clear here as it codes a 0.
  const uint64_t quietZeros = open0 & ~ones & ~(above | (above >> 1) | (above >> 2));
  c.sig->set(at, fresh);
  {
    MqEncoder::Run signs(c.sign);
    signs.encodeEach(0, fresh, [m](unsigned i) { return static_cast<unsigned>(m[i] >> 15); });
  }
  // Its own loop for each mask, so that the mask is no register: the loop needs every one.
  if (c.width == 1) {
    codeDecisionsOneColumn(c.significance, open0, left, above, quietZeros);
  } else {
    codeDecisionsWide(c.significance, open0, left, above, quietZeros);
  }
}

struct StopWords {
  uint32_t counter = 0;
  int32_t index = -1;
};

// What ends the coding: a byte budget for the coded segments and the last pass ordinal.
struct RateLimits {
  int64_t budget;
  int passLimit;
};

RateLimits rateLimits(uint32_t n, uint32_t ll, float value, bool byQuality) {
  if (byQuality) {
    const int q = value >= 10.0f ? 10 : value < 1.0f ? 1 : static_cast<int>(value);
    return {2 * static_cast<int64_t>(n), kQualityPassLimit[q]};
  }
  // The quotient is single precision, as the format's reference arithmetic computes it.
  const float quotient = static_cast<float>(n) / value;
  const int64_t whole = quotient >= 4.0e18f ? int64_t{4'000'000'000'000'000'000} : static_cast<int64_t>(quotient);
  return {whole - 2 * static_cast<int64_t>(ll) - 15, 200};
}

// High-plane pass: the top plane of subbands whose count exceeds the nine scheduled planes.
void codeHighPlanes(const TileLayout& L, const uint8_t* count, SignificanceBits& flags, const uint16_t* mag,
                    MqEncoder& significance, MqEncoder& sign) {
  for (int k = 0; k < kDetailSubbands; ++k) {
    if (count[k] <= 9) continue;
    const unsigned p = count[k] - 1u;
    const uint32_t off = L.bandOffset[k];
    const uint16_t* m = mag + off;
    const uint32_t size = L.bandSize[k];
    significance.reserve(size);
    sign.reserve(size);
    MqEncoder::Run sig(significance), sgn(sign);
    for (uint32_t j = 0; j < size; ++j) {
      const unsigned bit = ((m[j] & 0x7FFFu) >> p) & 1u;
      sig.encode(bit, 0);
      if (bit) {
        sgn.encode(m[j] >> 15, 0);
        flags.set(off + j, 1);
      }
    }
  }
}

// Scheduled passes until the budget or the pass limit stops them; the stop words say where.
StopWords codePasses(const TileLayout& L, const uint8_t* count, RateLimits rate, SignificanceBits& flags,
                     const uint16_t* mag, MqEncoder& significance, MqEncoder& sign, RefinementWriter& refinement) {
  const auto produced = [&] {
    return static_cast<int64_t>(significance.writtenCount() + sign.writtenCount() + refinement.completeBytes());
  };
  for (int e = 0; e < kPassCount; ++e) {
    if (passSkipped(kPassSchedule[e], count)) continue;
    const unsigned k = kPassSchedule[e].subband;
    const uint32_t counter = passCounter(e);
    const uint32_t size = L.bandSize[k];
    significance.reserve(size);
    sign.reserve(size);
    const PassCoders coders{&flags, L.bandOffset[k], mag + L.bandOffset[k], L.bandWidth[k],
                            kPassSchedule[e].plane, significance, sign, refinement};
    // The budget is compared after every coefficient. One coefficient adds at most 3 + 3
    // bytes to the coders (one of them possibly uncounted until then) and a bit of
    // refinement, so M coefficients add at most 7·M + 3 to the count: while the budget
    // leaves that much room, a whole stretch of coefficients is coded with no test, and the
    // result is the same as testing each one.
    uint32_t j = 0;
    while (j < size) {
      const int64_t room = rate.budget - produced();
      if (room >= 3 + 7 * int64_t{kRun}) {
        const uint32_t end = static_cast<uint32_t>(std::min<int64_t>(size, j + (room - 3) / 7));
        for (; j < end; j += kRun) codeRun(coders, j, std::min<uint32_t>(kRun, end - j));
        j = end;
        continue;
      }
      codeOne(coders, j);
      if (produced() > rate.budget) return {counter, static_cast<int32_t>(j)};
      ++j;
    }
    if (e >= rate.passLimit) return {counter, static_cast<int32_t>(size) - 1};
  }
  return {};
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
  for (int k = 0; k < kDetailSubbands; ++k) count[k] = toSignMagnitude(samples + ll + L.bandOffset[k], L.bandSize[k]);
  const uint16_t* mag = reinterpret_cast<const uint16_t*>(samples) + ll;

  uint32_t widestBand = 0;
  for (int k = 0; k < kDetailSubbands; ++k) widestBand = std::max(widestBand, L.bandWidth[k]);
  flags_.reset(d, widestBand);
  // Each coefficient is visited by at most nine scheduled passes; the writer stores 8 bytes at
  // a time.
  const size_t refinementCapacity = (static_cast<size_t>(d) * 9) / 8 + 2 + 8;
  refinement_.assign(refinementCapacity, 0);
  RefinementWriter refinement(refinement_.data());

  significance_.resetCoder(n);
  sign_.resetCoder(n / 4);

  codeHighPlanes(L, count, flags_, mag, significance_, sign_);
  const StopWords stop = codePasses(L, count, rateLimits(n, ll, value, byQuality), flags_, mag, significance_, sign_,
                                    refinement);
  refinement.finish();
  significance_.flushCoder();
  sign_.flushCoder();

  const size_t len1 = sign_.emittedBytes() + 2;
  const size_t len2 = significance_.emittedBytes() + 2;
  const size_t len3 = refinement.completeBytes() + 1;
  const size_t total = 2 * static_cast<size_t>(ll) + kPayloadHeaderBytes + len1 + len2 + len3;
  if (total > out.size()) return TooSmall("tile payload does not fit the output");
  if (len1 > std::numeric_limits<uint32_t>::max() || len2 > std::numeric_limits<uint32_t>::max())
    return Unsupported("segment too long");

  ByteWriter wr(out);
  for (uint32_t i = 0; i < ll; ++i) wr.u16le(static_cast<uint16_t>(samples[i]));
  wr.u32le(stop.counter);
  wr.u32le(static_cast<uint32_t>(stop.index));
  for (int k = 0; k < kDetailSubbands; ++k) wr.u8(count[k]);
  wr.u8(0);
  wr.u32le(static_cast<uint32_t>(len1));
  wr.u32le(static_cast<uint32_t>(len2));
  wr.u32le(static_cast<uint32_t>(len3));
  wr.bytes({sign_.data(), sign_.emittedBytes()});
  wr.u16le(0xFFFF);
  wr.bytes({significance_.data(), significance_.emittedBytes()});
  wr.u16le(0xFFFF);
  wr.bytes({refinement_.data(), len3});
  if (!wr.ok()) return TooSmall("tile payload does not fit the output");

  if (result) {
    result->payloadSize = wr.pos();
    result->llWidth = L.llWidth;
    result->llHeight = L.llHeight;
    result->stopCounter = stop.counter;
    result->stopIndex = stop.index;
  }
  return Status::Ok();
}

}  // namespace vexlor
