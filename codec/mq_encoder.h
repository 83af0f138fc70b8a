// MQ arithmetic encoder: the standard coder with this format's fixed start state, its own
// termination and two 0xFF filler bytes after every segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/mq_table.h"

namespace vexlor {

class MqEncoder {
 public:
  explicit MqEncoder(unsigned contextCount) : contexts_(contextCount, 0) {}

  // Prepares a new segment: registers to their start values, every context to state 0 / MPS 0.
  // The output buffer is kept between segments and grows when a segment outgrows it.
  void resetCoder(size_t expectedBytes = 0) {
    a_ = 0x8000;
    c_ = 0;
    ct_ = 12;
    b_ = 0;
    firstByte_ = true;
    emitted_ = 0;
    written_ = 0;
    if (out_.size() < expectedBytes + 16) out_.resize(expectedBytes + 16);
    std::fill(contexts_.begin(), contexts_.end(), 0);
  }

  inline void encodeDecision(unsigned d, unsigned cx) {
    uint8_t& ctx = contexts_[cx];
    const MqFolded& e = kMqFolded[ctx];
    a_ -= e.qe;
    if (d == e.mps) {
      if (a_ & 0x8000) {
        c_ += e.qe;
        return;
      }
      if (a_ < e.qe) {
        a_ = e.qe;
      } else {
        c_ += e.qe;
      }
      ctx = e.nextMps;
    } else {
      if (a_ < e.qe) {
        c_ += e.qe;
      } else {
        a_ = e.qe;
      }
      ctx = e.nextLps;
    }
    renormalise();
  }

  // Terminates the segment; afterwards segment() holds the emitted bytes (without fillers).
  void flushCoder() {
    const uint32_t t = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= t) c_ -= 0x8000;
    int k = 27 - static_cast<int>(ct_);
    do {
      c_ <<= ct_;
      k -= (b_ == 0xFF) ? 7 : 8;
      byteOut();
    } while (k > 0);
    b_ |= (1u << -k) - 1;
    if (b_ != 0xFF) emit(b_);
  }

  // Bytes the budget counts: nothing until the first byte is emitted, then the emitted bytes
  // plus the byte being formed, where a trailing 0xFF waits for its successor to count.
  size_t writtenCount() const { return written_; }

  const uint8_t* data() const { return out_.data(); }
  size_t emittedBytes() const { return emitted_; }

 private:
  inline void renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) byteOut();
    } while ((a_ & 0x8000) == 0);
  }

  void byteOut() {
    if (firstByte_) {
      firstByte_ = false;
      b_ = (c_ >> 19) & 0xFF;
      c_ &= 0x7FFFF;
      ct_ = 8;
    } else if (b_ == 0xFF) {
      emit(b_);
      b_ = c_ >> 20;
      c_ &= 0xFFFFF;
      ct_ = 7;
    } else if (c_ < 0x8000000) {
      emit(b_);
      b_ = c_ >> 19;
      c_ &= 0x7FFFF;
      ct_ = 8;
    } else {
      ++b_;
      if (b_ == 0xFF) {
        c_ &= 0x7FFFFFF;
        emit(b_);
        b_ = c_ >> 20;
        c_ &= 0xFFFFF;
        ct_ = 7;
      } else {
        emit(b_);
        b_ = (c_ >> 19) & 0xFF;  // B is a byte: the carry bit has gone into the byte emitted
        c_ &= 0x7FFFF;
        ct_ = 8;
      }
    }
  }

  void emit(uint32_t byte) {
    if (emitted_ == out_.size()) out_.resize(out_.size() * 2 + 64);
    out_[emitted_++] = static_cast<uint8_t>(byte);
    written_ = emitted_ + 1 - (byte == 0xFF ? 1 : 0);
  }

  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  uint32_t ct_ = 12;
  uint32_t b_ = 0;
  bool firstByte_ = true;
  size_t emitted_ = 0;
  size_t written_ = 0;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> contexts_;
};

}  // namespace vexlor
