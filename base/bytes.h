// Bounded little- and big-endian access to byte spans: every file format goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vexlor {

// Loads and stores at a fixed offset. The caller has checked offset + width <= size.
inline uint16_t loadU16Le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadU32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t loadU64Le(const uint8_t* p) {
  return static_cast<uint64_t>(loadU32Le(p)) | (static_cast<uint64_t>(loadU32Le(p + 4)) << 32);
}
inline uint16_t loadU16Be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t loadU32Be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void storeU16Le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeU32Le(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void storeU64Le(uint8_t* p, uint64_t v) {
  storeU32Le(p, static_cast<uint32_t>(v));
  storeU32Le(p + 4, static_cast<uint32_t>(v >> 32));
}

// A reading cursor over a span. A read that would pass the end yields zeros and marks the
// reader failed; callers check ok() once after a group of reads.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t pos() const { return pos_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  bool ok() const { return ok_; }
  bool has(size_t n) const { return n <= remaining(); }

  bool seek(size_t pos) {
    if (pos > data_.size()) return fail();
    pos_ = pos;
    return true;
  }
  bool skip(size_t n) {
    if (!has(n)) return fail();
    pos_ += n;
    return true;
  }

  uint8_t u8() { return has(1) ? data_[pos_++] : (fail(), 0); }
  uint16_t u16le() { return take<uint16_t>(2, loadU16Le); }
  uint32_t u32le() { return take<uint32_t>(4, loadU32Le); }
  uint64_t u64le() { return take<uint64_t>(8, loadU64Le); }
  uint16_t u16be() { return take<uint16_t>(2, loadU16Be); }
  uint32_t u32be() { return take<uint32_t>(4, loadU32Be); }

  // The next n bytes, or an empty span (and failure) when fewer remain.
  std::span<const uint8_t> bytes(size_t n) {
    if (!has(n)) {
      fail();
      return {};
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  template <typename T, typename F>
  T take(size_t n, F load) {
    if (!has(n)) {
      fail();
      return 0;
    }
    T v = load(data_.data() + pos_);
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A writing cursor over a span. A write that would pass the end writes nothing and marks the
// writer failed.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> data) : data_(data) {}

  size_t pos() const { return pos_; }
  bool ok() const { return ok_; }
  bool has(size_t n) const { return n <= data_.size() - pos_; }

  void u8(uint8_t v) { put(1, [v](uint8_t* p) { *p = v; }); }
  void u16le(uint16_t v) { put(2, [v](uint8_t* p) { storeU16Le(p, v); }); }
  void u32le(uint32_t v) { put(4, [v](uint8_t* p) { storeU32Le(p, v); }); }
  void u64le(uint64_t v) { put(8, [v](uint8_t* p) { storeU64Le(p, v); }); }
  void zeros(size_t n) {
    put(n, [n](uint8_t* p) { std::memset(p, 0, n); });
  }
  void bytes(std::span<const uint8_t> src) {
    put(src.size(), [src](uint8_t* p) {
      if (!src.empty()) std::memcpy(p, src.data(), src.size());
    });
  }

 private:
  template <typename F>
  void put(size_t n, F store) {
    if (!ok_ || !has(n)) {
      ok_ = false;
      return;
    }
    store(data_.data() + pos_);
    pos_ += n;
  }

  std::span<uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vexlor
