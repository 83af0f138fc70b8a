// MQ arithmetic encoder: the standard coder with this format's fixed start state, its own
// termination and two 0xFF filler bytes after every segment.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/mq_table.h"

namespace vexlor {

// The encoder's view of one context: its state's Qe, twice (as it is added to C, and shifted to
// the top of 32 bits for A, which the coder holds there; see Run), its MPS (as a byte mask) and
// its value (2 × state + MPS). A decision reads all it needs from this one record, so that A waits for
// one load rather than two (the context value, then its row of the table); only a decision that
// renormalises replaces the record, with that of the context value that follows.
struct MqContext {
  uint32_t qeHigh;  // Qe << 16
  uint16_t qe;
  uint8_t mps;  // 0xFF for an MPS of 1, so that its byte sign-extends to the MPS as a mask
  uint8_t value;
};

// The record of each context value (94 of them: 0 is the start state) and, at 2 × value + d, the
// record that follows decision d when it renormalises (the MPS exchange already applied).
inline constexpr std::array<MqContext, 94> kMqContexts = [] {
  std::array<MqContext, 94> t{};
  for (unsigned v = 0; v < 94; ++v)
    t[v] = {kMqFolded[v].qe << 16, static_cast<uint16_t>(kMqFolded[v].qe),
            static_cast<uint8_t>(kMqFolded[v].mps != 0 ? 0xFF : 0), static_cast<uint8_t>(v)};
  return t;
}();
inline constexpr std::array<MqContext, 188> kMqNextContexts = [] {
  std::array<MqContext, 188> t{};
  for (unsigned v = 0; v < 94; ++v) {
    const MqFolded& f = kMqFolded[v];
    for (unsigned d = 0; d < 2; ++d) t[2 * v + d] = kMqContexts[d == f.mps ? f.nextMps : f.nextLps];
  }
  return t;
}();

class MqEncoder {
 public:
  class Run;

  static constexpr unsigned kMaxContexts = 512;

  // contextCount ≤ kMaxContexts.
  explicit MqEncoder(unsigned contextCount) : contextCount_(std::min(contextCount, kMaxContexts)) {}

  // Prepares a new segment: registers to their start values, every context to state 0 / MPS 0.
  // The output buffer is kept between segments and grows when a segment outgrows it.
  void resetCoder(size_t expectedBytes = 0) {
    a_ = 0x8000;
    c_ = 0;
    ct_ = 12;
    b_ = 0;
    used_ = 0;
    reserve(expectedBytes / 3);
    std::fill_n(contexts_.begin(), contextCount_, kMqContexts[0]);
  }

  // Makes room for that many more decisions and the termination. A decision shifts at most
  // 15 times and so outputs at most 3 bytes.
  void reserve(size_t decisions) {
    const size_t need = used_ + 3 * decisions + 16;
    if (out_.size() < need) out_.resize(std::max(need, out_.size() + out_.size() / 2));
  }

  inline void encodeDecision(unsigned d, unsigned cx);

  // Terminates the segment; afterwards data() holds the emitted bytes (without fillers).
  void flushCoder();

  // Bytes the budget counts: nothing until the first byte is emitted, then the emitted bytes
  // plus the byte being formed, where a trailing 0xFF waits for its successor to count.
  size_t writtenCount() const { return writtenOf(out_.data(), used_); }

  const uint8_t* data() const { return out_.data() + 1; }
  size_t emittedBytes() const { return used_ > 0 ? used_ - 1 : 0; }

 private:
  // out_[0] receives the zero byte that the coder behaves as if it preceded the segment (the
  // first byte output); no carry can reach it, so it stays 0 and is never part of the segment.
  static size_t writtenOf(const uint8_t* out, size_t used) {
    return used <= 1 ? 0 : used - (out[used - 1] == 0xFF ? 1 : 0);
  }

  // The contexts and the state table live in the coder itself, the contexts first, so that a
  // decision loop reaches both through the coder's address.
  std::array<MqContext, kMaxContexts> contexts_{};
  std::array<MqContext, 188> next_ = kMqNextContexts;
  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  uint32_t ct_ = 12;
  uint32_t b_ = 0;
  size_t used_ = 0;  // bytes of out_ written, the leading zero byte included
  std::vector<uint8_t> out_;
  unsigned contextCount_;
};

// The coder's registers held in locals for a run of decisions, so that the compiler keeps them
// in machine registers; they go back to the coder when the run ends. The owner reserves room
// for the run's decisions first.
class MqEncoder::Run {
 public:
  // s ≥ 0 ? x : y as a conditional move, for a choice the processor cannot foresee, which the
  // compiler would otherwise be free to make a branch.
  template <class S, class T>
  static T pickIfNotNegative(S s, T x, T y) {
#if defined(__x86_64__)
    asm("test %[s], %[s]\n\tcmovns %[x], %[y]" : [y] "+r"(y) : [s] "r"(s), [x] "rm"(x) : "cc");
    return y;
#else
    return s >= 0 ? x : y;
#endif
  }

  explicit Run(MqEncoder& e)
      : e_(e), a_(e.a_ << 16), c_(e.c_), ct_(e.ct_) {}
  ~Run() {
    e_.a_ = a_ >> 16;
    e_.c_ = c_;
    e_.ct_ = ct_;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Decision d in context cx.
  inline void encode(unsigned d, unsigned cx) { step(d, e_.contexts_[cx]); }

  // Context cx's record as the 64 bits encodeHeld takes, and stored back from them. A chain of
  // decisions holds the row of the context in use in a register and reads the next position's
  // row before it stores its own (see encodeHeld).
  inline uint64_t row(unsigned cx) const {
    uint64_t r;
    std::memcpy(&r, &e_.contexts_[cx], sizeof r);
    return r;
  }
  inline void keep(unsigned cx, uint64_t r) { std::memcpy(&e_.contexts_[cx], &r, sizeof r); }

  // Decision d in the context whose record the caller holds (row), with no branch on the
  // decision: for decisions the processor cannot foresee (lossless, 41 % of the significance
  // pass's decisions outside the zero runs are 1s, and the signs are near even), where step()'s
  // branch between an MPS that leaves A ≥ 0x8000 and the rest misses so often that each miss,
  // restarting the chain of decisions behind it, costs more than the work the branch saves. The interval kept is
  // A − Qe, shifted up by its leading zeros, or Qe, shifted by its own (the chain does not wait
  // for those), as A − Qe ≥ Qe tells, read the other way round for an LPS; C takes Qe exactly
  // where A − Qe is kept. The record that follows a renormalisation is read before the decision
  // resolves and taken by a conditional move. Only the renormalising shift and its bytes branch.
  inline void encodeHeld(unsigned d, uint64_t& r) {
    const uint32_t qeHigh = static_cast<uint32_t>(r);
    const uint64_t lps = static_cast<uint64_t>(static_cast<int8_t>(r >> 48)) ^ (0 - uint64_t{d});  // all ones for an LPS
    uint64_t next;
    std::memcpy(&next, &e_.next_[2 * static_cast<uint32_t>(r >> 56) + d], sizeof next);
    const uint32_t a = a_ - qeHigh;
    const uint32_t aShift = static_cast<uint32_t>(std::countl_zero(a));
    const uint32_t qeShift = static_cast<uint32_t>(std::countl_zero(qeHigh));
    const uint32_t aKept = a << aShift;
    // A − Qe is kept where A − Qe ≥ Qe for an MPS and where A − Qe < Qe for an LPS: where
    // (A − 2·Qe) ^ lps, as 64 bits, is not negative. One instruction sets the sign for the
    // three moves.
    int64_t side = static_cast<int64_t>(a) - static_cast<int64_t>(qeHigh);
    uint32_t aNew = qeHigh << qeShift, n = qeShift, cNew = c_;
    const uint32_t stays = a & ~static_cast<uint32_t>(lps);  // sign bit set: an MPS that leaves A ≥ 0x8000
#if defined(__x86_64__)
    asm("xor %[lps], %[side]\n\t"
        "cmovns %[aKept], %[aNew]\n\t"
        "cmovns %[aShift], %[n]\n\t"
        "cmovns %[cUpper], %[cNew]"
        : [side] "+r"(side), [aNew] "+r"(aNew), [n] "+r"(n), [cNew] "+r"(cNew)
        : [lps] "rm"(lps), [aKept] "r"(aKept), [aShift] "r"(aShift), [cUpper] "rm"(c_ + (qeHigh >> 16))
        : "cc");
#else
    if ((side ^ static_cast<int64_t>(lps)) >= 0) {
      aNew = aKept;
      n = aShift;
      cNew = c_ + (qeHigh >> 16);
    }
#endif
    r = pickIfNotNegative(static_cast<int32_t>(stays), next, r);
    a_ = aNew;
    c_ = cNew;
    if (n >= ct_) [[unlikely]] {
      do {
        c_ <<= ct_;
        n -= ct_;
        byteOut();
      } while (n >= ct_);
    }
    c_ <<= n;
    ct_ -= n;
  }

  // Decisions in context cx, one for each set bit of positions from the lowest up, d(i) the one
  // for bit i, branch-free (encodeHeld) with the context's record held in a register for them.
  template <class Decision>
  inline void encodeEach(unsigned cx, uint64_t positions, Decision d) {
    uint64_t r = row(cx);
    for (; positions != 0; positions &= positions - 1) encodeHeld(d(static_cast<unsigned>(std::countr_zero(positions))), r);
    keep(cx, r);
  }

  // `run` ≤ 64 decisions 0 in context cx. While 0 is the MPS, those that leave A ≥ 0x8000 go
  // at once: such a decision only moves A down and C up by Qe, so i of them in a row need
  // A − i·Qe ≥ 0x8000. The one after them renormalises and goes step by step, and the rest of
  // the run starts again from the new A.
  inline void encodeZeros(unsigned cx, uint32_t run) {
    MqContext& k = e_.contexts_[cx];
    for (;;) {
      uint32_t n = 0;
      if (k.mps == 0) {
        const uint32_t room = (a_ >> 16) - 0x8000;  // i·Qe ≤ room
        n = run * k.qe <= room ? run : static_cast<uint32_t>((room * kMqReciprocals[k.value]) >> 32);
        a_ -= n * k.qeHigh;
        c_ += n * k.qe;
      }
      run -= n;
      if (run == 0) return;
      step(0, k);
      --run;
      if (run == 0) return;
    }
  }

  size_t written() const { return writtenOf(e_.out_.data(), e_.used_); }

  void flush() {
    const uint32_t t = c_ + (a_ >> 16);
    c_ |= 0xFFFF;
    if (c_ >= t) c_ -= 0x8000;
    int k = 27 - static_cast<int>(ct_);
    do {
      c_ <<= ct_;
      k -= (e_.b_ == 0xFF) ? 7 : 8;
      byteOut();
    } while (k > 0);
    e_.b_ |= (1u << -k) - 1;
    if (e_.b_ != 0xFF) e_.out_[e_.used_++] = static_cast<uint8_t>(e_.b_);
  }

 private:
  // One branch separates the common case, an MPS that leaves A ≥ 0x8000, from the rest. A is
  // held in the top 16 bits of a_, so that the sign bit of A − Qe tells A − Qe ≥ 0x8000 and
  // one shift by the leading zeros renormalises it. After the branch, the interval kept is the
  // larger of A − Qe and Qe for an MPS (the upper one, A − Qe, unless the two exchange) and the
  // smaller for an LPS: a minimum and a maximum side by side and a select, so that the next
  // decision, which needs A, waits for few steps. C takes Qe when the upper interval is kept,
  // the context takes its next record, and C follows A's shift with a byte output wherever CT
  // runs out.
  inline void step(unsigned d, MqContext& ctx) {
    const uint32_t qe = ctx.qeHigh;
    const uint32_t a = a_ - qe;
    const uint32_t mps = d == (ctx.mps & 1u);
    if ((mps & (a >> 31)) != 0) [[likely]] {
      a_ = a;
      c_ += ctx.qe;
      return;
    }
    const uint32_t kept = mps ? std::max(a, qe) : std::min(a, qe);
    const uint32_t upper = 0u - (mps ^ static_cast<uint32_t>(a < qe));  // all ones or zero
    c_ += ctx.qe & upper;
    ctx = e_.next_[2u * ctx.value + d];
    uint32_t n = static_cast<uint32_t>(std::countl_zero(kept));  // 1..15: kept is below 0x8000 << 16
    a_ = kept << n;
    while (n >= ct_) {
      c_ <<= ct_;
      n -= ct_;
      byteOut();
    }
    c_ <<= n;
    ct_ -= n;
  }

  inline void byteOut() {
    if (e_.b_ == 0xFF) {
      e_.out_[e_.used_++] = 0xFF;
      e_.b_ = c_ >> 20;
      c_ &= 0xFFFFF;
      ct_ = 7;
      return;
    }
    if (c_ >= 0x8000000) {
      ++e_.b_;
      if (e_.b_ == 0xFF) {
        c_ &= 0x7FFFFFF;
        e_.out_[e_.used_++] = 0xFF;
        e_.b_ = c_ >> 20;
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
      }
    }
    e_.out_[e_.used_++] = static_cast<uint8_t>(e_.b_);
    e_.b_ = (c_ >> 19) & 0xFF;  // B is a byte: a carry bit has gone into the byte emitted
    c_ &= 0x7FFFF;
    ct_ = 8;
  }

  MqEncoder& e_;
  uint32_t a_;       // A << 16
  uint32_t c_, ct_;  // the byte output (B, the buffer) stays in the coder: once per 8 bits
};

inline void MqEncoder::encodeDecision(unsigned d, unsigned cx) {
  reserve(1);
  Run(*this).encode(d, cx);
}

inline void MqEncoder::flushCoder() {
  reserve(0);
  Run(*this).flush();
}

}  // namespace vexlor
