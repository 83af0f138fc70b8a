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
    a_ = 0x8000;
  }

  // One decision; a pass decodes many through a Run instead.
  inline unsigned decode(unsigned cx);
  // One decision as Run::decodeEven takes it, the registers read from and written back to the
  // decoder.
  inline unsigned decodeEven(unsigned cx);

 private:
  uint32_t byteAt(size_t i) const { return i < len_ ? seg_[i] : 0xFFu; }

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

  uint32_t a_ = 0x8000;
  uint64_t c_ = 0;
  uint32_t ct_ = 0;
  uint32_t b_ = 0;
  bool marker_ = false;
  const uint8_t* seg_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  // The state table and the contexts live in the decoder itself, in one array (the table's 94
  // rows, then the contexts), so that a decision loop reaches both, and the decoder's other
  // fields, through one base register.
  //
  // Each context holds its state's row of the table rather than the state's number, so that a
  // decision reaches its Qe with one load instead of two in a row: that chain is what a
  // mispredicted decision waits on before the next one can start.
  static constexpr unsigned kStates = 94;
  static std::array<MqFolded, kStates + kMaxContexts> initialRows() {
    std::array<MqFolded, kStates + kMaxContexts> rows{};
    std::copy(kMqFolded.begin(), kMqFolded.end(), rows.begin());
    return rows;
  }
  std::array<MqFolded, kStates + kMaxContexts> rows_ = initialRows();
  unsigned contextCount_;

  // Context cx's row.
  MqFolded& context(unsigned cx) { return rows_[size_t{kStates} + cx]; }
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

  inline unsigned decode(unsigned cx) {
    MqFolded& ctx = d_.context(cx);
    const MqFolded e = ctx;
    const uint32_t qe = e.qe;
    a_ -= qe;
    unsigned d;
    if ((c_ >> 48) < a_) {
      if (a_ & 0x8000) return e.mps;
      if (a_ >= qe) {
        // MPS exchange returning the MPS: A >= Qe means A >= 0x4000, so one doubling
        // restores A >= 0x8000.
        ctx = d_.rows_[e.nextMps];
        shift(1);
        return e.mps;
      }
      d = e.mps ^ 1u;
      ctx = d_.rows_[e.nextLps];
      shift(static_cast<uint32_t>(std::countl_zero(a_)) - 16);
      return d;
    }
    c_ -= uint64_t{a_} << 48;
    if (a_ < qe) {
      d = e.mps;
      ctx = d_.rows_[e.nextMps];
    } else {
      d = e.mps ^ 1u;
      ctx = d_.rows_[e.nextLps];
    }
    a_ = qe;
    shift(static_cast<uint32_t>(std::countl_zero(a_)) - 16);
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

  // The row of context cx as it stands, as the 64 bits decodeBranchless takes.
  inline uint64_t row(unsigned cx) const { return rowBits(d_.context(cx)); }

  // One decision in context cx without a branch on its outcome, for decisions the processor
  // cannot foresee: in the significance contexts with a significant neighbour about one in
  // three is an LPS, and MPS decisions that renormalise come mixed with those that do not, so
  // that decode()'s branches miss about once a decision and each miss restarts the chain of
  // decisions behind it. row is the context's row (row(cx)), read by the caller; it becomes
  // the row after the decision, which goes back to the context too.
  //
  // The arithmetic: in the LPS sub-interval (C ≥ A − Qe) C drops by A − Qe and A becomes Qe;
  // the outcome is the LPS exactly when the sub-interval taken and the conditional exchange
  // (A − Qe < Qe) disagree; the renormalisation shift is clz(A) − 16, which is 0 exactly when
  // the decision was an MPS that left A ≥ 0x8000, the one case where the row stays. Each choice is a conditional move, which the compiler cannot turn back into
  // a branch. Both rows the context may move to are read as soon as row is known, before the
  // decision chooses between them, so that a chain of decisions holds no load: the row after
  // one is ready a conditional move after its outcome.
  inline unsigned decodeBranchless(unsigned cx, uint64_t& row) {
    const unsigned d = decodeBranchlessHeld(row);
    keep(cx, row);
    return d;
  }

  // decodeBranchless for a row the caller holds in a register and stores back with keep(): over
  // a run of decisions in one context (the signs), or to read other contexts' rows after the
  // decision and before its own row goes back (the chains of decideRun in the tile decoder).
  inline unsigned decodeBranchlessHeld(uint64_t& row) {
    const uint64_t afterMps = rowBits(d_.rows_[(row >> kNextMpsShift) & 0xFF]);
    const uint64_t afterLps = rowBits(d_.rows_[(row >> kNextLpsShift) & 0xFF]);
    unsigned lps;
    const uint32_t doublings = decideArithmetic(row, lps);
    const unsigned d = static_cast<unsigned>((row >> kMpsShift) ^ lps) & 1u;
    row = pick(doublings, pick(lps, afterLps, afterMps), row);
    shift(doublings);
    return d;
  }
  inline void keep(unsigned cx, uint64_t row) { std::memcpy(&d_.context(cx), &row, sizeof row); }

  // Up to `run` decisions in context cx, taken at once while each is a 0 that leaves A ≥ 0x8000
  // (the context's MPS is 0): such decisions change nothing but A, which drops by Qe each, so
  // i of them in a row need A − i·Qe ≥ 0x8000 and the code register below A − i·Qe throughout,
  // which the last one implies. Returns how many were taken (0 ≤ n ≤ run ≤ 64); the decision
  // after them, if any, is one that renormalises or an LPS.
  inline uint32_t decodeZeros(unsigned cx, uint32_t run) {
    const MqFolded& e = d_.context(cx);
    const uint32_t chigh = static_cast<uint32_t>(c_ >> 48);
    if (e.mps != 0 || a_ <= chigh) return 0;
    const uint32_t room = std::min(a_ - 0x8000, a_ - 1 - chigh);  // i·Qe ≤ room
    uint32_t n = run;
    if (run * e.qe > room) n = room / e.qe;
    a_ -= n * e.qe;
    return n;
  }

  // Up to `run` decisions in context cx, stopping after the first 1: the zero runs of
  // decodeZeros with the decision that ends each one (a renormalising MPS, a conditional
  // exchange, an LPS) taken here too, so a stretch of zeros costs one call whatever the
  // renormalisations inside it. Returns the number of 0s; below `run`, the decision after them
  // was a 1 and has been taken.
  inline uint32_t decodeZerosToOne(unsigned cx, uint32_t run) {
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
  inline uint64_t decodeBits(unsigned cx, unsigned n) {
    uint64_t r = row(cx);
    uint64_t bits = 0;
    for (unsigned k = 0; k < n; ++k) bits = (bits << 1) | decodeBranchlessHeld(r);
    keep(cx, r);
    return bits;
  }

  // One decision of decodeBranchless in context cx, its row read from and written back to the
  // context: for a coder whose decisions come one at a time among another coder's.
  inline unsigned decodeEven(unsigned cx) {
    uint64_t r = row(cx);
    return decodeBranchless(cx, r);
  }

 private:
  // Where a row's fields lie in its 64 bits (MqFolded's layout: Qe in the low 32 bits, then
  // the MPS, the context values after an MPS and after an LPS, and its own).
  static constexpr unsigned kMpsShift = 8 * offsetof(MqFolded, mps);
  static constexpr unsigned kNextMpsShift = 8 * offsetof(MqFolded, nextMps);
  static constexpr unsigned kNextLpsShift = 8 * offsetof(MqFolded, nextLps);
  static_assert(sizeof(MqFolded) == 8 && offsetof(MqFolded, qe) == 0 && std::endian::native == std::endian::little);

  static uint64_t rowBits(const MqFolded& r) {
    uint64_t v;
    std::memcpy(&v, &r, sizeof v);
    return v;
  }

  // The interval arithmetic of decodeBranchless on row, without the renormalisation: A and C
  // after the decision, lps set when it was the LPS; returns the doublings that renormalise.
  // One comparison chooses the sub-interval for both conditional moves.
  inline uint32_t decideArithmetic(uint64_t row, unsigned& lps) {
    const uint32_t qe = static_cast<uint32_t>(row);
    const uint32_t a = a_ - qe;
    const uint32_t chigh = static_cast<uint32_t>(c_ >> 48);
    uint64_t cLower = c_ - (uint64_t{a} << 48);
    uint32_t aNew = a;
    bool upper;
#if defined(__x86_64__)
    asm("cmp %[a], %[ch]\n\tcmovae %[cl], %[c]\n\tcmovae %[qe], %[an]"
        : [c] "+r"(c_), [an] "+r"(aNew), "=@ccae"(upper)
        : [a] "r"(a), [ch] "r"(chigh), [cl] "r"(cLower), [qe] "r"(qe));
#else
    upper = chigh >= a;
    if (upper) {
      c_ = cLower;
      aNew = qe;
    }
#endif
    a_ = aNew;
    lps = static_cast<unsigned>(upper) ^ static_cast<unsigned>(a < qe);
    // A ≥ 1 (Qe ≥ 1, and A − Qe > 0x2000 as A ≥ 0x8000 and Qe ≤ 0x5601); the | 1 says so.
    return static_cast<uint32_t>(std::countl_zero(a_ | 1u)) - 16;
  }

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
  uint32_t a_;
  uint64_t c_;
  uint32_t ct_;
};

inline unsigned MqDecoder::decode(unsigned cx) {
  Run run(*this);
  return run.decode(cx);
}

inline unsigned MqDecoder::decodeEven(unsigned cx) {
  Run run(*this);
  return run.decodeEven(cx);
}

}  // namespace vexlor
