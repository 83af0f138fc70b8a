// MQ arithmetic decoder (software convention with a complemented code register). Reads at or
// past the end of its segment yield 0xFF, so it never touches a byte outside the segment.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/mq_table.h"

namespace vexlor {

class MqDecoder {
 public:
  class Run;

  explicit MqDecoder(unsigned contextCount) : contexts_(contextCount, 0) {}

  // Resets every context to state 0 / MPS 0 and runs INITDEC on the segment.
  void start(std::span<const uint8_t> segment) {
    std::fill(contexts_.begin(), contexts_.end(), 0);
    seg_ = segment.data();
    len_ = segment.size();
    pos_ = 0;
    marker_ = false;
    b_ = byteAt(0);
    c_ = (b_ ^ 0xFF) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  // One decision; a pass decodes many through a Run instead.
  inline unsigned decode(unsigned cx);

 private:
  uint32_t byteAt(size_t i) const { return i < len_ ? seg_[i] : 0xFFu; }

  void byteIn() {
    if (marker_) {
      ct_ = 8;
      return;
    }
    if (b_ == 0xFF) {
      const uint32_t b1 = byteAt(pos_ + 1);
      if (b1 > 0x8F) {
        marker_ = true;
        ct_ = 8;
      } else {
        ++pos_;
        b_ = b1;
        c_ += 0xFE00 - (b_ << 9);
        ct_ = 7;
      }
    } else {
      ++pos_;
      b_ = byteAt(pos_);
      c_ += 0xFF00 - (b_ << 8);
      ct_ = 8;
    }
  }

  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  uint32_t ct_ = 0;
  uint32_t b_ = 0;
  bool marker_ = false;
  const uint8_t* seg_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  std::vector<uint8_t> contexts_;
};

// The decoder's registers held in locals for a run of decisions (one pass), so that the
// compiler keeps them in machine registers; they go back to the decoder when the run ends.
class MqDecoder::Run {
 public:
  explicit Run(MqDecoder& d) : d_(d), a_(d.a_), c_(d.c_), ct_(d.ct_), ctx_(d.contexts_.data()) {}
  ~Run() {
    d_.a_ = a_;
    d_.c_ = c_;
    d_.ct_ = ct_;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  inline unsigned decode(unsigned cx) {
    uint8_t& ctx = ctx_[cx];
    const MqFolded& e = kMqFolded[ctx];
    const uint32_t qe = e.qe;
    a_ -= qe;
    unsigned d;
    if ((c_ >> 16) < a_) {
      if (a_ & 0x8000) return e.mps;
      if (a_ >= qe) {
        // MPS exchange returning the MPS: A >= Qe means A >= 0x4000, so one doubling
        // restores A >= 0x8000.
        ctx = e.nextMps;
        if (ct_ == 0) byteIn();
        a_ <<= 1;
        c_ <<= 1;
        --ct_;
        return e.mps;
      }
      d = e.mps ^ 1u;
      ctx = e.nextLps;
      shift(static_cast<uint32_t>(std::countl_zero(a_)) - 16);
      return d;
    }
    c_ -= a_ << 16;
    if (a_ < qe) {
      d = e.mps;
      ctx = e.nextMps;
    } else {
      d = e.mps ^ 1u;
      ctx = e.nextLps;
    }
    a_ = qe;
    shift(static_cast<uint32_t>(std::countl_zero(a_)) - 16);
    return d;
  }

  // Up to `run` decisions in context cx, taken at once while each is a 0 that leaves A ≥ 0x8000
  // (the context's MPS is 0): such decisions change nothing but A, which drops by Qe each, so
  // i of them in a row need A − i·Qe ≥ 0x8000 and the code register below A − i·Qe throughout,
  // which the last one implies. Returns how many were taken (0 ≤ n ≤ run ≤ 64); the decision
  // after them, if any, is one that renormalises or an LPS.
  inline uint32_t decodeZeros(unsigned cx, uint32_t run) {
    const MqFolded& e = kMqFolded[ctx_[cx]];
    const uint32_t chigh = c_ >> 16;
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

  // The same decision with the outcome worked out without branches once the common case is
  // ruled out: for a context whose decisions are near even (signs), where decode()'s branches
  // are mispredicted about as often as not. In the MPS sub-interval (C < A) the outcome is
  // the LPS when A < Qe (conditional exchange); in the LPS sub-interval it is the MPS when
  // A < Qe, and A becomes Qe.
  inline unsigned decodeEven(unsigned cx) {
    uint8_t& ctx = ctx_[cx];
    const MqFolded& e = kMqFolded[ctx];
    const uint32_t qe = e.qe;
    const uint32_t a = a_ - qe;
    const uint32_t upper = (c_ >> 16) >= a;  // the LPS sub-interval
    if ((a >> 15) > upper) {  // MPS sub-interval and A − Qe (≤ 0xFFFF) still ≥ 0x8000
      a_ = a;
      return e.mps;
    }
    const uint32_t lps = upper ^ static_cast<uint32_t>(a < qe);
    const uint32_t mask = 0u - upper;
    c_ -= (a << 16) & mask;
    a_ = (qe & mask) | (a & ~mask);
    ctx = lps ? e.nextLps : e.nextMps;
    shift(static_cast<uint32_t>(std::countl_zero(a_)) - 16);
    return e.mps ^ lps;
  }

 private:
  // n doublings of A and C (1 ≤ n ≤ 15), a byte read whenever CT has run out.
  inline void shift(uint32_t n) {
    while (n > ct_) {
      a_ <<= ct_;
      c_ <<= ct_;
      n -= ct_;
      ct_ = 0;
      byteIn();
    }
    a_ <<= n;
    c_ <<= n;
    ct_ -= n;
  }

  void byteIn() {
    d_.c_ = c_;
    d_.byteIn();
    c_ = d_.c_;
    ct_ = d_.ct_;
  }

  MqDecoder& d_;
  uint32_t a_, c_, ct_;
  uint8_t* ctx_;
};

inline unsigned MqDecoder::decode(unsigned cx) {
  Run run(*this);
  return run.decode(cx);
}

}  // namespace vexlor
