// MQ arithmetic decoder (software convention with a complemented code register). Reads at or
// past the end of its segment yield 0xFF, so it never touches a byte outside the segment.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/bytes.h"
#include "codec/mq_table.h"

namespace vexlor {

class MqDecoder {
 public:
  class Run;

  static constexpr unsigned kMaxContexts = 512;

  // contextCount ≤ kMaxContexts.
  explicit MqDecoder(unsigned contextCount) : contextCount_(std::min(contextCount, kMaxContexts)) {}

  // Resets every context to state 0 / MPS 0 and runs INITDEC on the segment.
  void start(std::span<const uint8_t> segment) {
    std::fill_n(rows_.begin() + kStates, contextCount_, rows_[0]);
    seg_ = segment.data();
    len_ = segment.size();
    pos_ = 0;
    marker_ = false;
    b_ = byteAt(0);
    c_ = uint64_t{b_ ^ 0xFF} << 48;
    ct_ = 0;
    fill();
    c_ <<= 7;
    ct_ -= 7;
    a_ = uint64_t{0x8000} << 48;
  }

  // One decision; a pass decodes many through a Run instead.
  inline unsigned decode(size_t cx);
  // One decision as Run::decodeEven takes it, the registers read from and written back to the
  // decoder.
  inline unsigned decodeEven(size_t cx);

 private:
  uint32_t byteAt(size_t i) const { return i < len_ ? seg_[i] : 0xFFu; }

  // A is held in bits 48..63 of a 64-bit register, its other bits clear, so that it compares with
  // C as it stands and one count of leading zeros gives the doublings that renormalise it.
  //
  // The code register C is 64 bits wide: bits 48..63 are the 16 bits compared with A, and
  // below them lie the ct_ look-ahead bits [48 − ct_, 48) of code bytes already read
  // (complemented), every bit under them clear. Adding a byte below the look-ahead carries
  // into nothing, so bytes may be read early, several at once, with one exception: the byte
  // after a 0xFF holds seven bits and a carry that lands on the 0xFF's last bit, so it is read
  // only once the look-ahead has run out, when the step-by-step decoder reads it too.
  //
  // fill() runs when the look-ahead has run out (ct_ = 0) and leaves at least 7 bits. Kept out
  // of line: it runs once in many decisions, and inlined it crowds the decision loops'
  // registers.
  [[gnu::noinline]] void fill() {
    if (marker_) {
      ct_ = 48;  // past a marker the code reads as 0xFF bytes, which add nothing
      return;
    }
    if (b_ == 0xFF) {
      const uint32_t b1 = byteAt(pos_ + 1);
      if (b1 > 0x8F) {
        marker_ = true;
        ct_ = 48;
        return;
      }
      ++pos_;
      b_ = b1;
      c_ += (uint64_t{0xFE00} - (uint64_t{b_} << 9)) << 32;
      ct_ = 7;
      return;
    }
    if (pos_ + 9 <= len_) {
      // Up to six bytes at once, 48 look-ahead bits, the last of them the first 0xFF if any.
      const uint8_t* p = seg_ + pos_ + 1;
      const uint64_t w = (uint64_t{loadU32Be(p)} << 32) | loadU32Be(p + 4);
      // Bit 7 of a byte of ff is set exactly when that byte of w is 0xFF (the low seven bits
      // plus one reach 0x80 without carrying into the next byte); only the first six count.
      constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kOnes = 0x0101010101010101ull;
      const uint64_t ff = ((w & kLow7) + kOnes) & w & 0x8080808080800000ull;
      const unsigned k = ff != 0 ? static_cast<unsigned>(std::countl_zero(ff)) / 8 + 1 : 6;
      const unsigned bits = 8 * k;
      c_ += (~w >> (64 - bits)) << (48 - bits);
      b_ = static_cast<uint32_t>(w >> (64 - bits)) & 0xFF;
      pos_ += k;
      ct_ = bits;
      return;
    }
    // Near the segment's end, a byte at a time; bytes past it read as 0xFF.
    ++pos_;
    b_ = byteAt(pos_);
    c_ += uint64_t{0xFF - b_} << 40;
    ct_ = 8;
  }

  // The state table and the contexts live in the decoder itself, in one array (the table's 94
  // rows, then the contexts), first of its fields, so that a decision loop reaches both, and the
  // decoder's other fields, through one base register: the array's address is the decoder's.
  //
  // Each context holds its state's row of the table rather than the state's number, so that a
  // decision reaches its Qe with one load instead of two in a row: that chain is what a
  // mispredicted decision waits on before the next one can start. A row is 64 bits laid out for
  // the decision's arithmetic: Qe in bits 48..63, as A is held; the byte offsets in the array of
  // the rows after an MPS (bits 0..15) and after an LPS (bits 16..31), so that each is reached
  // with a load at the row's low bits; the MPS in bit 32; the row's own number in the table in
  // bits 40..46, for its Qe's reciprocal.
  static constexpr unsigned kStates = 94;
  static constexpr unsigned kLpsShift = 16;
  static constexpr unsigned kMpsShift = 32;
  static constexpr unsigned kSelfShift = 40;
  static constexpr unsigned kQeShift = 48;
  static constexpr uint64_t kQeBits = ~uint64_t{0} << kQeShift;
  static std::array<uint64_t, kStates + kMaxContexts> initialRows() {
    std::array<uint64_t, kStates + kMaxContexts> rows{};
    for (unsigned v = 0; v < kStates; ++v) {
      const MqFolded& f = kMqFolded[v];
      rows[v] = (uint64_t{f.qe} << kQeShift) | (uint64_t{v} << kSelfShift) | (uint64_t{f.mps} << kMpsShift) |
                (uint64_t{f.nextLps} * 8 << kLpsShift) | uint64_t{f.nextMps} * 8;
    }
    return rows;
  }
  std::array<uint64_t, kStates + kMaxContexts> rows_ = initialRows();
  uint64_t a_ = uint64_t{0x8000} << 48;
  uint64_t c_ = 0;
  uint32_t ct_ = 0;
  uint32_t b_ = 0;
  bool marker_ = false;
  const uint8_t* seg_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  unsigned contextCount_;

  // Context cx's row.
  uint64_t& context(size_t cx) { return rows_[kStates + cx]; }
  // The row at byte offset `offset` of the array (from a row's bits 0..15 or 16..31).
  uint64_t rowAt(uint32_t offset) const {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(rows_.data()) + offset, sizeof v);
    return v;
  }
};

// The decoder's registers held in locals for a run of decisions (one pass), so that the
// compiler keeps them in machine registers; they go back to the decoder when the run ends.
class MqDecoder::Run {
 public:
  explicit Run(MqDecoder& d) : d_(d), a_(d.a_), c_(d.c_), ct_(d.ct_) {}
  ~Run() {
    d_.a_ = a_;
    d_.c_ = c_;
    d_.ct_ = ct_;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  inline unsigned decode(size_t cx) {
    uint64_t& ctx = d_.context(cx);
    const uint64_t e = ctx;
    const uint64_t qe = e & kQeBits;
    const unsigned mps = static_cast<unsigned>(e >> kMpsShift) & 1u;
    a_ -= qe;
    if (c_ < a_) {
      if (a_ >> 63) return mps;
      if (a_ >= qe) {
        // MPS exchange returning the MPS: A >= Qe means A >= 0x4000, so one doubling
        // restores A >= 0x8000.
        ctx = d_.rowAt(static_cast<uint16_t>(e));
        shift(1);
        return mps;
      }
      ctx = d_.rowAt(static_cast<uint32_t>(e) >> kLpsShift);
      shift(doublings());
      return mps ^ 1u;
    }
    c_ -= a_;
    unsigned d;
    if (a_ < qe) {
      d = mps;
      ctx = d_.rowAt(static_cast<uint16_t>(e));
    } else {
      d = mps ^ 1u;
      ctx = d_.rowAt(static_cast<uint32_t>(e) >> kLpsShift);
    }
    a_ = qe;
    shift(doublings());
    return d;
  }

  // c ≠ 0 ? x : y as a conditional move: for a choice the processor could not foresee, which
  // the compiler would otherwise be free to make a branch.
  static uint64_t pick(uint32_t c, uint64_t x, uint64_t y) {
#if defined(__x86_64__)
    asm("test %k1, %k1\n\tcmovnz %2, %0" : "+r"(y) : "r"(c), "rm"(x) : "cc");
    return y;
#else
    return c != 0 ? x : y;
#endif
  }

  // x ≠ y ? u : v, the same way.
  static uint64_t pickIfDifferent(const void* x, const void* y, uint64_t u, uint64_t v) {
#if defined(__x86_64__)
    asm("cmp %1, %2\n\tcmovne %3, %0" : "+r"(v) : "r"(x), "r"(y), "rm"(u) : "cc");
    return v;
#else
    return x != y ? u : v;
#endif
  }

  // The row of context cx as it stands, as the 64 bits decodeBranchless takes.
  inline uint64_t row(size_t cx) const { return d_.context(cx); }
  // Where context cx's row is kept, for a caller that stores it back through the address.
  inline uint64_t* slot(size_t cx) const { return &d_.context(cx); }

  // One decision in context cx without a branch on its outcome, for decisions the processor
  // cannot foresee: in the significance contexts with a significant neighbour about one in
  // three is an LPS, and MPS decisions that renormalise come mixed with those that do not, so
  // that decode()'s branches miss about once a decision and each miss restarts the chain of
  // decisions behind it. row is the context's row (row(cx)), read by the caller; it becomes
  // the row after the decision, which goes back to the context too.
  //
  // The arithmetic: in the LPS sub-interval (C ≥ A − Qe) C drops by A − Qe and A becomes Qe;
  // the outcome is the LPS exactly when the sub-interval taken and the conditional exchange
  // (A − Qe < Qe) disagree; the renormalisation shift is the count of A's leading zeros, which
  // is 0 exactly when the decision was an MPS that left A ≥ 0x8000, the one case where the row
  // stays. Each choice is a conditional move, which the compiler cannot turn back into a
  // branch. Both rows the context may move to are read as soon as row is known, before the
  // decision chooses between them, so that a chain of decisions holds no load: the row after
  // one is ready a conditional move after its outcome.
  inline unsigned decodeBranchless(size_t cx, uint64_t& row) {
    const unsigned d = decodeBranchlessHeld(row);
    keep(cx, row);
    return d;
  }

  // decodeBranchless for a row the caller holds in a register and stores back with keep(): over
  // a run of decisions in one context (the signs), or to read other contexts' rows after the
  // decision and before its own row goes back (the chains of decideRun in the tile decoder).
  inline unsigned decodeBranchlessHeld(uint64_t& row) {
    const uint64_t afterMps = d_.rowAt(static_cast<uint16_t>(row));
    const uint64_t afterLps = d_.rowAt(static_cast<uint32_t>(row) >> kLpsShift);
    unsigned lps;
    const uint32_t doublings = decideArithmetic(row, lps);
    const unsigned d = static_cast<unsigned>((row >> kMpsShift) ^ lps) & 1u;
    row = pick(doublings, pick(lps, afterLps, afterMps), row);
    shift(doublings);
    return d;
  }
  inline void keep(size_t cx, uint64_t row) { d_.context(cx) = row; }

  // Up to `run` decisions in context cx, taken at once while each is a 0 that leaves A ≥ 0x8000
  // (the context's MPS is 0): such decisions change nothing but A, which drops by Qe each, so
  // i of them in a row need A − i·Qe ≥ 0x8000 and the code register below A − i·Qe throughout,
  // which the last one implies. Returns how many were taken (0 ≤ n ≤ run ≤ 64); the decision
  // after them, if any, is one that renormalises or an LPS.
  inline uint32_t decodeZeros(size_t cx, uint32_t run) {
    const uint64_t e = d_.context(cx);
    if (((e >> kMpsShift) & 1u) != 0 || a_ <= c_) return 0;
    const uint32_t a = static_cast<uint32_t>(a_ >> 48), chigh = static_cast<uint32_t>(c_ >> 48);
    const uint32_t qe = static_cast<uint32_t>(e >> kQeShift);
    const uint32_t room = std::min(a - 0x8000, a - 1 - chigh);  // i·Qe ≤ room
    // room < 0x8000, where the reciprocal's product gives the quotient.
    uint32_t n = run;
    if (run * qe > room) n = static_cast<uint32_t>((room * kMqReciprocals[(e >> kSelfShift) & 0x7F]) >> 32);
    a_ -= uint64_t{n * qe} << 48;
    return n;
  }

  // Up to `run` decisions in context cx, stopping after the first 1: the zero runs of
  // decodeZeros with the decision that ends each one (a renormalising MPS, a conditional
  // exchange, an LPS) taken here too, so a stretch of zeros costs one call whatever the
  // renormalisations inside it. Returns the number of 0s; below `run`, the decision after them
  // was a 1 and has been taken.
  inline uint32_t decodeZerosToOne(size_t cx, uint32_t run) {
    uint32_t zeros = decodeZeros(cx, run);
    while (zeros < run) {
      if (decode(cx)) return zeros;
      ++zeros;
      zeros += decodeZeros(cx, run - zeros);
    }
    return zeros;
  }

  // n ≤ 64 decisions of decodeBranchless in context cx, the first in the highest of the
  // result's n low bits, the context's row held in a register for the batch: for a run of
  // near-even decisions in one context (signs), where decode()'s branches are mispredicted
  // about as often as not.
  inline uint64_t decodeBits(size_t cx, unsigned n) {
    uint64_t r = row(cx);
    uint64_t bits = 0;
    for (unsigned k = 0; k < n; ++k) bits = (bits << 1) | decodeBranchlessHeld(r);
    keep(cx, r);
    return bits;
  }

  // One decision of decodeBranchless in context cx, its row read from and written back to the
  // context: for a coder whose decisions come one at a time among another coder's.
  inline unsigned decodeEven(size_t cx) {
    uint64_t r = row(cx);
    return decodeBranchless(cx, r);
  }

 private:
  // The interval arithmetic of decodeBranchless on row, without the renormalisation: A and C
  // after the decision, lps set when it was the LPS; returns the doublings that renormalise.
  // One comparison chooses the sub-interval for both conditional moves.
  inline uint32_t decideArithmetic(uint64_t row, unsigned& lps) {
    const uint64_t qe = row & kQeBits;
    const uint64_t a = a_ - qe;
    const uint64_t cLower = c_ - a;
    uint64_t aNew = a;
    bool upper;
#if defined(__x86_64__)
    asm("cmp %[a], %[c]\n\tcmovae %[cl], %[c]\n\tcmovae %[qe], %[an]"
        : [c] "+r"(c_), [an] "+r"(aNew), "=@ccae"(upper)
        : [a] "r"(a), [cl] "r"(cLower), [qe] "r"(qe));
#else
    upper = c_ >= a;
    if (upper) {
      c_ = cLower;
      aNew = qe;
    }
#endif
    a_ = aNew;
    lps = static_cast<unsigned>(upper) ^ static_cast<unsigned>(a < qe);
    return doublings();
  }

  // The doublings that bring A back to 0x8000 or more. A ≥ 1: Qe ≥ 1, and A − Qe > 0x2000 as
  // A ≥ 0x8000 and Qe ≤ 0x5601.
  inline uint32_t doublings() const { return static_cast<uint32_t>(__builtin_clzll(a_)); }

  // n doublings of A and C (0 ≤ n ≤ 15); the look-ahead is refilled when it runs out, which
  // with up to 48 bits at a time is once in many decisions.
  inline void shift(uint32_t n) {
    if (n > ct_) [[unlikely]] {
      do {
        a_ <<= ct_;
        c_ <<= ct_;
        n -= ct_;
        ct_ = 0;
        fill();
      } while (n > ct_);
    }
    a_ <<= n;
    c_ <<= n;
    ct_ -= n;
  }

  void fill() {
    d_.c_ = c_;
    d_.ct_ = 0;
    d_.fill();
    c_ = d_.c_;
    ct_ = d_.ct_;
  }

  MqDecoder& d_;
  uint64_t a_;
  uint64_t c_;
  uint32_t ct_;
};

inline unsigned MqDecoder::decode(size_t cx) {
  Run run(*this);
  return run.decode(cx);
}

inline unsigned MqDecoder::decodeEven(size_t cx) {
  Run run(*this);
  return run.decodeEven(cx);
}

}  // namespace vexlor
