// Reversible 5/3 lifting wavelet over a tile band of 16-bit samples, in place, with the
// compact subband layout the tile payload depends on: LL5, HL5, LH5, HH5, HL4, … , HH1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vexlor {

struct SubbandSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t size() const { return width * height; }
};

class Wavelet53 {
 public:
  static constexpr int kMaxLevels = 5;
  enum Orientation { kHL = 0, kLH = 1, kHH = 2 };

  // Fills the geometry table for a width × height band and the given level count.
  void computeGeometry(uint32_t width, uint32_t height, int levels = kMaxLevels);
  void forwardTransform(int16_t* buffer, uint32_t width, uint32_t height, int levels = kMaxLevels);
  void inverseTransform(int16_t* buffer, uint32_t width, uint32_t height, int levels = kMaxLevels);

  // Input size of level k (level 0 is the band itself, level k ≥ 1 the LL of level k).
  SubbandSize lowpass(int level) const { return ll_[level]; }
  // Detail subband of level k (1..levels) and orientation.
  SubbandSize detail(int level, Orientation o) const { return detail_[level][o]; }
  // Offset in samples of a level's subbands from the buffer start (LL at 0).
  uint32_t detailOffset(int level, Orientation o) const { return offset_[level][o]; }
  int levels() const { return levels_; }

 private:
  void forwardLevel(int16_t* p, uint32_t w, uint32_t h, int level);
  void inverseLevel(int16_t* p, uint32_t w, uint32_t h, int level);
  void reserveTmp(size_t samples);

  int levels_ = 0;
  std::array<SubbandSize, kMaxLevels + 1> ll_{};
  std::array<std::array<SubbandSize, 3>, kMaxLevels + 1> detail_{};
  std::array<std::array<uint32_t, 3>, kMaxLevels + 1> offset_{};
  // Not cleared: each level writes the rows it reads back first.
  std::unique_ptr<int16_t[]> tmp_;
  size_t tmpSize_ = 0;
  std::vector<int16_t> even_;  // one row's even samples while it is lifted back
};

// One-dimensional lifting steps, exposed for tests. n = count of x; s holds ceil(n/2) values,
// d floor(n/2). Arithmetic is 32-bit on 16-bit inputs, each result stored back as 16 bits. The
// inverse step uses even[0 .. ceil(n/2)) as scratch.
void forwardStep53(const int16_t* x, uint32_t n, int16_t* s, int16_t* d);
void inverseStep53(const int16_t* s, const int16_t* d, uint32_t n, int16_t* x, int16_t* even);

}  // namespace vexlor
