// Baseline JPEG decoder: marker parsing, Huffman tables, entropy decoding, integer IDCT, colour.
#include "formats/jpeg_decoder.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define VEXLOR_JPEG_SSE2 1
#else
#define VEXLOR_JPEG_SSE2 0
#endif

namespace vexlor {
namespace {

// Zig-zag index of each natural (row-major) position of a block.
constexpr std::array<uint8_t, 64> kZigZagOfNatural = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63};

constexpr std::array<uint8_t, 64> invertZigZag() {
  std::array<uint8_t, 64> natural{};
  for (int p = 0; p < 64; ++p) natural[kZigZagOfNatural[p]] = static_cast<uint8_t>(p);
  return natural;
}
constexpr std::array<uint8_t, 64> kNaturalOfZigZag = invertZigZag();

// Integer IDCT constants: 2048 × √2 × cos(k π / 16).
constexpr int64_t kW1 = 2841, kW2 = 2676, kW3 = 2408, kW5 = 1609, kW6 = 1108, kW7 = 565;

// Dequantised coefficients are saturated to the 12-bit range, which no 8-bit file reaches
// (their magnitude stays below 1024 plus half a quantiser step). That bounds every column
// output of the transform by 2048 × (Σ|basis|) = 14293, so the clipping table below covers
// every index the transform can produce.
constexpr int32_t kCoefMin = -2048;
constexpr int32_t kCoefMax = 2047;
constexpr int kClipHalf = 16384;

struct ClipTable {
  std::array<int16_t, 2 * kClipHalf> v;
};
constexpr ClipTable makeClipTable() {
  ClipTable t{};
  for (int i = -kClipHalf; i < kClipHalf; ++i)
    t.v[static_cast<size_t>(i + kClipHalf)] = static_cast<int16_t>(std::clamp(i, -256, 255));
  return t;
}
constexpr ClipTable kClip = makeClipTable();
inline int16_t clip(int64_t i) { return kClip.v[static_cast<size_t>(i + kClipHalf)]; }

// One block's dequantised coefficients in natural order, with which rows hold anything.
struct Block {
  alignas(16) std::array<int32_t, 64> coef{};
  uint32_t rows = 0;    // bit r: row r holds a coefficient that may be non-zero
  uint32_t acRows = 0;  // bit r: row r holds one outside column 0
  std::array<uint8_t, 64> written{};  // natural positions written past the DC term
  int count = 0;

  void put(int natural, int32_t value) {
    coef[static_cast<size_t>(natural)] = value;
    rows |= 1u << (natural >> 3);
    if ((natural & 7) != 0) acRows |= 1u << (natural >> 3);
    written[static_cast<size_t>(count++)] = static_cast<uint8_t>(natural);
  }
  // Back to all zeros, touching only what was written.
  void clear() {
    coef[0] = 0;
    for (int i = 0; i < count; ++i) coef[written[static_cast<size_t>(i)]] = 0;
    rows = acRows = 0;
    count = 0;
  }
};

// Row then column passes of the separable Chen–Wang IDCT. Rows whose AC terms are all zero,
// and columns likewise, take shortcuts that give exactly what the full passes would. Output
// samples are centred on 0, in −256..255.
void inverseTransform(const Block& block, int16_t* out, size_t outStride) {
  const int32_t* in = block.coef.data();
  if (block.rows <= 1 && block.acRows == 0) {  // DC only: both shortcuts
    const int16_t v = clip((int64_t{in[0]} * 8 + 32) >> 6);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) out[static_cast<size_t>(r) * outStride + static_cast<size_t>(c)] = v;
    return;
  }
  int32_t ws[64];
  for (int r = 0; r < 8; ++r) {
    const int32_t* b = in + 8 * r;
    int32_t* w = ws + 8 * r;
    if ((block.acRows >> r & 1) == 0) {
      const int32_t dc = b[0] * 8;
      for (int i = 0; i < 8; ++i) w[i] = dc;
      continue;
    }
    int64_t x0 = (int64_t{b[0]} << 11) + 128;
    int64_t x1 = int64_t{b[4]} << 11, x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
    int64_t x8 = kW7 * (x4 + x5);
    x4 = x8 + (kW1 - kW7) * x4;
    x5 = x8 - (kW1 + kW7) * x5;
    x8 = kW3 * (x6 + x7);
    x6 = x8 - (kW3 - kW5) * x6;
    x7 = x8 - (kW3 + kW5) * x7;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = kW6 * (x3 + x2);
    x2 = x1 - (kW2 + kW6) * x2;
    x3 = x1 + (kW2 - kW6) * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = (181 * (x4 + x5) + 128) >> 8;
    x4 = (181 * (x4 - x5) + 128) >> 8;
    w[0] = static_cast<int32_t>((x7 + x1) >> 8);
    w[1] = static_cast<int32_t>((x3 + x2) >> 8);
    w[2] = static_cast<int32_t>((x0 + x4) >> 8);
    w[3] = static_cast<int32_t>((x8 + x6) >> 8);
    w[4] = static_cast<int32_t>((x8 - x6) >> 8);
    w[5] = static_cast<int32_t>((x0 - x4) >> 8);
    w[6] = static_cast<int32_t>((x3 - x2) >> 8);
    w[7] = static_cast<int32_t>((x7 - x1) >> 8);
  }
  const bool onlyFirstRow = block.rows <= 1;
  for (int c = 0; c < 8; ++c) {
    const int32_t* b = ws + c;
    int16_t* o = out + c;
    if (onlyFirstRow || (b[8 * 1] | b[8 * 2] | b[8 * 3] | b[8 * 4] | b[8 * 5] | b[8 * 6] | b[8 * 7]) == 0) {
      const int16_t v = clip((int64_t{b[0]} + 32) >> 6);
      for (size_t i = 0; i < 8; ++i) o[i * outStride] = v;
      continue;
    }
    int64_t x0 = (int64_t{b[0]} << 8) + 8192;
    int64_t x1 = int64_t{b[8 * 4]} << 8, x2 = b[8 * 6], x3 = b[8 * 2], x4 = b[8 * 1], x5 = b[8 * 7],
            x6 = b[8 * 5], x7 = b[8 * 3];
    int64_t x8 = kW7 * (x4 + x5) + 4;
    x4 = (x8 + (kW1 - kW7) * x4) >> 3;
    x5 = (x8 - (kW1 + kW7) * x5) >> 3;
    x8 = kW3 * (x6 + x7) + 4;
    x6 = (x8 - (kW3 - kW5) * x6) >> 3;
    x7 = (x8 - (kW3 + kW5) * x7) >> 3;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = kW6 * (x3 + x2) + 4;
    x2 = (x1 - (kW2 + kW6) * x2) >> 3;
    x3 = (x1 + (kW2 - kW6) * x3) >> 3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = (181 * (x4 + x5) + 128) >> 8;
    x4 = (181 * (x4 - x5) + 128) >> 8;
    o[0 * outStride] = clip((x7 + x1) >> 14);
    o[1 * outStride] = clip((x3 + x2) >> 14);
    o[2 * outStride] = clip((x0 + x4) >> 14);
    o[3 * outStride] = clip((x8 + x6) >> 14);
    o[4 * outStride] = clip((x8 - x6) >> 14);
    o[5 * outStride] = clip((x0 - x4) >> 14);
    o[6 * outStride] = clip((x3 - x2) >> 14);
    o[7 * outStride] = clip((x7 - x1) >> 14);
  }
}

constexpr int kFastBits = 9;

// One Huffman table prepared for decoding (canonical codes, T.81 Annex C).
struct HuffmanTable {
  bool defined = false;
  std::array<uint8_t, 256> values{};
  std::array<int32_t, 17> maxCode{};      // largest code of each length 1..16; −1 when none
  std::array<int32_t, 17> valueOffset{};  // index in values of a code = code + valueOffset[length]
  std::array<uint16_t, 1 << kFastBits> fast{};  // (length << 8) | value for codes of ≤ kFastBits bits
  // For AC tables: where a code and the coefficient bits after it fit in kFastBits bits,
  // (coefficient << 8) | (run << 4) | (bits of both); 0 elsewhere.
  std::array<int32_t, 1 << kFastBits> fastAc{};
};

Status prepareHuffmanTable(std::span<const uint8_t> counts, std::span<const uint8_t> values,
                           HuffmanTable& t) {
  t = HuffmanTable{};
  std::copy(values.begin(), values.end(), t.values.begin());
  int32_t code = 0;
  int32_t k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int32_t n = counts[static_cast<size_t>(length - 1)];
    t.valueOffset[static_cast<size_t>(length)] = k - code;
    if (n > 0) {
      if (code + n > (int32_t{1} << length)) return Corrupt("Huffman table has more codes than its lengths allow");
      if (length <= kFastBits) {
        const int spread = kFastBits - length;
        for (int32_t i = 0; i < n; ++i) {
          const auto entry = static_cast<uint16_t>((length << 8) | t.values[static_cast<size_t>(k + i)]);
          const size_t first = static_cast<size_t>(code + i) << spread;
          for (size_t e = 0; e < (size_t{1} << spread); ++e) t.fast[first + e] = entry;
        }
      }
    }
    code += n;
    t.maxCode[static_cast<size_t>(length)] = n > 0 ? code - 1 : -1;
    k += n;
    code <<= 1;
  }
  for (uint32_t i = 0; i < t.fast.size(); ++i) {
    const uint16_t e = t.fast[i];
    const int length = e >> 8, run = (e >> 4) & 15, size = e & 15;
    if (e == 0 || size == 0 || length + size > kFastBits) continue;
    const auto bits = static_cast<int32_t>((i >> (kFastBits - length - size)) & ((1u << size) - 1));
    const int32_t value = bits < (int32_t{1} << (size - 1)) ? bits - (int32_t{1} << size) + 1 : bits;
    t.fastAc[i] = value * 256 + run * 16 + length + size;
  }
  t.defined = true;
  return Status::Ok();
}

// Reads the entropy-coded data of the scan, most significant bit first, dropping the 0x00 that
// follows every 0xFF data byte. At a marker (or the end of the data) it supplies zero bits and
// counts them, so that a decoder which used any of them knows the data ended early.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  // Guarantees at least 57 bits in the buffer.
  void fill() {
    if (pos_ + 8 <= data_.size()) {
      // Eight bytes at once when none of them is 0xFF.
      const uint8_t* p = data_.data() + pos_;
      const uint64_t word = (uint64_t{loadU32Be(p)} << 32) | loadU32Be(p + 4);
      const uint64_t inverse = ~word;
      if (((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) == 0) {
        const int n = (64 - bits_) >> 3;  // 1..8 whole bytes fit
        const uint64_t take = n == 8 ? word : word >> (64 - 8 * n) << (64 - 8 * n);
        buf_ |= take >> bits_;
        bits_ += 8 * n;
        pos_ += static_cast<size_t>(n);
        return;
      }
    }
    while (bits_ <= 56) {
      uint64_t byte = 0;
      if (pos_ < data_.size() && data_[pos_] != 0xFF) {
        byte = data_[pos_++];
      } else if (pos_ + 1 < data_.size() && data_[pos_ + 1] == 0x00) {
        byte = 0xFF;
        pos_ += 2;
      } else {
        padding_ += 8;
      }
      buf_ |= byte << (56 - bits_);
      bits_ += 8;
    }
  }
  void ensure(int n) {
    if (bits_ < n) fill();
  }
  uint32_t peek16() const { return static_cast<uint32_t>(buf_ >> 48); }
  uint32_t peekFast() const { return static_cast<uint32_t>(buf_ >> (64 - kFastBits)); }
  void skip(int n) {
    buf_ <<= n;
    bits_ -= n;
  }
  // The next `size` bits (size 0..16) as a signed value (T.81 EXTEND). Needs `size` bits buffered.
  int32_t receiveExtend(int size) {
    if (size == 0) return 0;
    const auto v = static_cast<int32_t>(buf_ >> (64 - size));
    skip(size);
    return v < (int32_t{1} << (size - 1)) ? v - (int32_t{1} << size) + 1 : v;
  }
  // True when bits past the end of the data were used.
  bool overrun() const { return bits_ < padding_; }

  // Passes the RSTn marker that must come next, with n = number, and starts afresh after it.
  Status restart(int number) {
    if (overrun()) return Corrupt("JPEG entropy data ends early");
    buf_ = 0;
    bits_ = 0;
    padding_ = 0;
    if (pos_ >= data_.size() || data_[pos_] != 0xFF) return Corrupt("JPEG restart marker missing");
    while (pos_ < data_.size() && data_[pos_] == 0xFF) ++pos_;
    if (pos_ >= data_.size() || data_[pos_] != 0xD0 + number) return Corrupt("JPEG restart marker missing");
    ++pos_;
    return Status::Ok();
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;  // left-aligned: the next bit is bit 63
  int bits_ = 0;
  int padding_ = 0;  // zero bits supplied past the data, at the bottom of the buffer
};

// The decoded symbol, or −1 when the bits form no code of the table. Needs 16 bits buffered.
inline int decodeSymbol(BitReader& br, const HuffmanTable& t) {
  const uint32_t look = br.peek16();
  const uint16_t e = t.fast[look >> (16 - kFastBits)];
  if (e != 0) {
    br.skip(e >> 8);
    return e & 0xFF;
  }
  for (int length = kFastBits + 1; length <= 16; ++length) {
    const auto code = static_cast<int32_t>(look >> (16 - length));
    if (code <= t.maxCode[static_cast<size_t>(length)]) {
      br.skip(length);
      return t.values[static_cast<size_t>(code + t.valueOffset[static_cast<size_t>(length)])];
    }
  }
  return -1;
}

struct Component {
  uint8_t id = 0;
  int h = 1, v = 1;  // sampling factors as decoded (1 × 1 for a lone component)
  int tq = 0;
  int dcTable = 0, acTable = 0;
  int16_t prediction = 0;  // 16-bit like the DC values it chains
  // One MCU row of samples, centred on 0: planeWidth × 8v.
  std::vector<int16_t> plane;
  size_t planeWidth = 0;
  int rh = 1, rv = 1;  // pixels per sample horizontally and vertically
};

// The colour formula's results, (256 Y + a Cb + b Cr) >> 8 with Y in −128..383 and Cb, Cr in
// −256..255, stay within −1024..1023; this table clamps them to bytes.
constexpr int kByteBias = 1024;
constexpr std::array<uint8_t, 2 * kByteBias> makeByteTable() {
  std::array<uint8_t, 2 * kByteBias> t{};
  for (int i = 0; i < 2 * kByteBias; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(i - kByteBias, 0, 255));
  return t;
}
constexpr std::array<uint8_t, 2 * kByteBias> kByte = makeByteTable();
inline uint8_t toByte(int32_t v) { return kByte[static_cast<size_t>(v + kByteBias)]; }

// One pixel of the colour formula: blue, green, red. y is the sample with its +128.
inline void storeBgr(uint8_t* dst, int32_t y, int32_t blue, int32_t green, int32_t red) {
  const int32_t y256 = y * 256;
  dst[0] = toByte((y256 + blue) >> 8);
  dst[1] = toByte((y256 + green) >> 8);
  dst[2] = toByte((y256 + red) >> 8);
}

#if VEXLOR_JPEG_SSE2
// Eight pixels of the colour formula at once: the same integer arithmetic, and the packing
// instructions' saturation is the clamp to 0..255. Chroma samples cover R pixels each.
template <int R>
inline void yccToBgr8(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dst) {
  __m128i cbv, crv;
  if constexpr (R == 1) {
    cbv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
    crv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
  } else {
    static_assert(R == 2);
    cbv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    crv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    cbv = _mm_unpacklo_epi16(cbv, cbv);
    crv = _mm_unpacklo_epi16(crv, crv);
  }
  const __m128i yv = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi16(128));
  // (Y + 128) × 256 in 32 bits: sign-extend, then shift.
  const __m128i y0 = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(yv, yv), 16), 8);
  const __m128i y1 = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(yv, yv), 16), 8);
  const __m128i c0 = _mm_unpacklo_epi16(cbv, crv);  // Cb, Cr pairs for pmaddwd
  const __m128i c1 = _mm_unpackhi_epi16(cbv, crv);
  const auto channel = [&](int16_t a, int16_t b) {
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) | (uint32_t{static_cast<uint16_t>(b)} << 16)));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(y0, _mm_madd_epi16(c0, k)), 8);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(y1, _mm_madd_epi16(c1, k)), 8);
    return _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
  };
  const __m128i blue = channel(411, -29), green = channel(-159, -220), red = channel(18, 367);
  // B G R 0 per pixel, then the zero bytes squeezed out: 24 bytes.
  const __m128i bg = _mm_unpacklo_epi8(blue, green);
  const __m128i r0 = _mm_unpacklo_epi8(red, _mm_setzero_si128());
  const auto squeeze = [](__m128i fourPixels) {  // 16 bytes B G R 0 → 12 bytes B G R
    const __m128i low3 = _mm_set1_epi64x(0xFFFFFF);
    const __m128i next3 = _mm_set1_epi64x(0xFFFFFF000000);
    const __m128i pairs = _mm_or_si128(_mm_and_si128(fourPixels, low3), _mm_and_si128(_mm_srli_epi64(fourPixels, 8), next3));
    return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
  };
  const __m128i first = squeeze(_mm_unpacklo_epi16(bg, r0));
  const __m128i second = squeeze(_mm_unpackhi_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(first, _mm_slli_si128(second, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_srli_si128(second, 4));
}
#endif

// A row of pixels from Y, Cb and Cr rows where each chroma sample covers `R` pixels.
template <int R>
void yccRowToBgr(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t* dst, uint32_t width) {
  uint32_t j = 0;
#if VEXLOR_JPEG_SSE2
  for (; j + 8 <= width; j += 8) yccToBgr8<R>(y + j, cb + j / R, cr + j / R, dst + 3 * j);
#endif
  for (; j < width; ++j) {
    const int32_t c1 = cb[j / R], c2 = cr[j / R];
    storeBgr(dst + 3 * j, y[j] + 128, 411 * c1 - 29 * c2, -159 * c1 - 220 * c2, 18 * c1 + 367 * c2);
  }
}

// Repeats each sample of src `factor` times into dst[0 .. width).
void widenRow(const int16_t* src, int factor, int16_t* dst, uint32_t width) {
  uint32_t j = 0;
  for (uint32_t m = 0; j < width; ++m)
    for (int r = 0; r < factor && j < width; ++r) dst[j++] = src[m];
}

class Decoder {
 public:
  Decoder(std::span<const uint8_t> file, const ImageLimits& limits) : file_(file), limits_(limits) {}

  Status run(DecodedJpeg& out) {
    VEXLOR_RETURN_IF_ERROR(parseMarkers());
    return decodeScan(out);
  }
  // Reconstructs a file whose coefficients another decoder read.
  Status run(const JpegCoefficients& in, DecodedJpeg& out);
  // Set when the file is of a kind this decoder leaves to libjpeg.
  bool leftToLibrary() const { return leftToLibrary_; }

 private:
  struct HuffmanSource;
  struct CoefficientSource;

  Status parseMarkers();
  Status readFrame(ByteReader& seg);
  Status setSampling(int blocks);
  Status readHuffmanTables(ByteReader& seg);
  Status readQuantTables(ByteReader& seg);
  Status readScanHeader(ByteReader& seg);
  Status decodeScan(DecodedJpeg& out);
  Status decodeBlock(BitReader& br, Component& c, Block& block);
  template <class Source>
  Status reconstruct(DecodedJpeg& out, Source& source);
  void emitRows(uint32_t top, DecodedJpeg& out);
  Status library(Status why) {
    leftToLibrary_ = true;
    return why;
  }

  std::span<const uint8_t> file_;
  const ImageLimits& limits_;
  std::array<std::array<uint16_t, 64>, 4> quant_{};  // zig-zag order, as stored
  std::array<bool, 4> quantDefined_{};
  std::array<HuffmanTable, 2> dcTables_{};
  std::array<HuffmanTable, 2> acTables_{};
  bool haveFrame_ = false;
  uint32_t width_ = 0, height_ = 0;
  int componentCount_ = 0;
  std::array<Component, 3> comps_{};
  int hmax_ = 1, vmax_ = 1;
  uint32_t restartInterval_ = 0;
  size_t scanStart_ = 0;
  std::array<std::vector<int16_t>, 3> wideRows_;  // subsampled rows widened to full width
  bool leftToLibrary_ = false;
};

Status Decoder::parseMarkers() {
  ByteReader r(file_);
  if (r.u8() != 0xFF || r.u8() != 0xD8) return Corrupt("not a JPEG file (no SOI marker)");
  for (;;) {
    if (r.u8() != 0xFF) return r.ok() ? Corrupt("JPEG marker expected") : Corrupt("JPEG file ends before its scan");
    uint8_t code = r.u8();
    while (code == 0xFF) code = r.u8();  // fill bytes before a marker
    if (!r.ok()) return Corrupt("JPEG file ends before its scan");
    if (code == 0x00) return Corrupt("JPEG marker expected");
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // TEM, RSTn, SOI: no segment
    if (code == 0xD9) return Corrupt("JPEG file has no scan");
    const uint16_t length = r.u16be();
    if (!r.ok() || length < 2) return Corrupt("JPEG segment length invalid");
    std::span<const uint8_t> body = r.bytes(length - 2u);
    if (!r.ok()) return Corrupt("JPEG segment runs past the end of the file");
    ByteReader seg(body);
    switch (code) {
      case 0xC0:
        VEXLOR_RETURN_IF_ERROR(readFrame(seg));
        break;
      case 0xC4:
        VEXLOR_RETURN_IF_ERROR(readHuffmanTables(seg));
        break;
      case 0xDB:
        VEXLOR_RETURN_IF_ERROR(readQuantTables(seg));
        break;
      case 0xDD:
        if (body.size() != 2) return Corrupt("JPEG DRI segment length invalid");
        restartInterval_ = seg.u16be();
        break;
      case 0xDA:
        VEXLOR_RETURN_IF_ERROR(readScanHeader(seg));
        scanStart_ = r.pos();
        return Status::Ok();
      case 0xC1:
        return library(Unsupported("extended JPEG files are not supported"));
      case 0xC2:
        return library(Unsupported("progressive JPEG files are not supported"));
      case 0xC9:
      case 0xCA:
        return library(Unsupported("arithmetic-coded JPEG files are not supported"));
      case 0xC3:
      case 0xCB:
        return Unsupported("lossless JPEG files are not supported");
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xCD:
      case 0xCE:
      case 0xCF:
      case 0xDE:
      case 0xDF:
        return Unsupported("hierarchical JPEG files are not supported");
      case 0xDC:
        return Corrupt("JPEG DNL marker before the scan");
      default:
        break;  // APPn, COM, DAC and reserved markers carry nothing we use
    }
  }
}

Status Decoder::readFrame(ByteReader& seg) {
  if (haveFrame_) return Corrupt("JPEG file has two frames");
  const uint8_t precision = seg.u8();
  height_ = seg.u16be();
  width_ = seg.u16be();
  componentCount_ = seg.u8();
  if (!seg.ok()) return Corrupt("JPEG frame header too short");
  if (precision != 8) return library(Unsupported("JPEG samples other than 8-bit are not supported"));
  if (componentCount_ == 4) return library(Unsupported("four-component JPEG files are not supported"));
  if (componentCount_ != 1 && componentCount_ != 3)
    return Unsupported("JPEG files with other than 1, 3 or 4 components are not supported");
  if (seg.remaining() != 3u * static_cast<unsigned>(componentCount_)) return Corrupt("JPEG frame header length invalid");
  if (width_ == 0 || height_ == 0) return Corrupt("JPEG frame has a size of 0");
  int blocks = 0;
  for (int i = 0; i < componentCount_; ++i) {
    Component& c = comps_[static_cast<size_t>(i)];
    c.id = seg.u8();
    const uint8_t factors = seg.u8();
    c.h = factors >> 4;
    c.v = factors & 15;
    c.tq = seg.u8();
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return Corrupt("JPEG sampling factors out of range");
    if (c.tq > 3) return Corrupt("JPEG quantisation table id out of range");
    for (int j = 0; j < i; ++j)
      if (comps_[static_cast<size_t>(j)].id == c.id) return Corrupt("JPEG frame repeats a component id");
    blocks += c.h * c.v;
  }
  VEXLOR_RETURN_IF_ERROR(setSampling(blocks));
  haveFrame_ = true;
  return Status::Ok();
}

// Checks the sampling factors of the frame's components (set by the caller) and derives the
// MCU's size and each component's pixels per sample.
Status Decoder::setSampling(int blocks) {
  if (componentCount_ == 1) {
    // A lone component is coded one block per MCU whatever its factors say.
    comps_[0].h = comps_[0].v = 1;
  } else {
    for (int i = 0; i < 3; ++i) {
      hmax_ = std::max(hmax_, comps_[static_cast<size_t>(i)].h);
      vmax_ = std::max(vmax_, comps_[static_cast<size_t>(i)].v);
    }
    if (blocks > 10) return Corrupt("JPEG MCU holds more than 10 blocks");
    for (int i = 0; i < 3; ++i) {
      Component& c = comps_[static_cast<size_t>(i)];
      if (c.h * c.v > 4) return Corrupt("JPEG component has more than 4 blocks per MCU");
      if (hmax_ % c.h != 0 || vmax_ % c.v != 0) return Corrupt("JPEG sampling ratios are not integers");
      c.rh = hmax_ / c.h;
      c.rv = vmax_ / c.v;
    }
  }
  return Status::Ok();
}

Status Decoder::readHuffmanTables(ByteReader& seg) {
  while (seg.remaining() > 0) {
    const uint8_t classId = seg.u8();
    std::span<const uint8_t> counts = seg.bytes(16);
    if (!seg.ok()) return Corrupt("JPEG DHT segment too short");
    const int tableClass = classId >> 4, id = classId & 15;
    if (tableClass > 1 || id > 1) return Corrupt("JPEG Huffman table id out of range");
    size_t total = 0;
    for (uint8_t n : counts) total += n;
    if (total > 256) return Corrupt("JPEG Huffman table has more than 256 values");
    std::span<const uint8_t> values = seg.bytes(total);
    if (!seg.ok()) return Corrupt("JPEG DHT segment too short");
    HuffmanTable& t = tableClass == 0 ? dcTables_[static_cast<size_t>(id)] : acTables_[static_cast<size_t>(id)];
    VEXLOR_RETURN_IF_ERROR(prepareHuffmanTable(counts, values, t));
  }
  return Status::Ok();
}

Status Decoder::readQuantTables(ByteReader& seg) {
  while (seg.remaining() > 0) {
    const uint8_t precisionId = seg.u8();
    const int precision = precisionId >> 4, id = precisionId & 15;
    if (precision == 1) return library(Unsupported("16-bit JPEG quantisation tables are not supported"));
    if (precision > 1 || id > 3) return Corrupt("JPEG quantisation table id out of range");
    std::span<const uint8_t> entries = seg.bytes(64);
    if (!seg.ok()) return Corrupt("JPEG DQT segment too short");
    for (size_t k = 0; k < 64; ++k) quant_[static_cast<size_t>(id)][k] = entries[k];
    quantDefined_[static_cast<size_t>(id)] = true;
  }
  return Status::Ok();
}

Status Decoder::readScanHeader(ByteReader& seg) {
  if (!haveFrame_) return Corrupt("JPEG scan before its frame");
  const int count = seg.u8();
  if (!seg.ok()) return Corrupt("JPEG scan header too short");
  if (count != componentCount_)
    return library(Unsupported("JPEG scans that do not hold every component are not supported"));
  if (seg.remaining() != 2u * static_cast<unsigned>(count) + 3u) return Corrupt("JPEG scan header length invalid");
  for (int i = 0; i < count; ++i) {
    Component& c = comps_[static_cast<size_t>(i)];
    const uint8_t selector = seg.u8();
    const uint8_t tables = seg.u8();
    if (selector != c.id) return Corrupt("JPEG scan components differ from the frame's");
    c.dcTable = tables >> 4;
    c.acTable = tables & 15;
    if (c.dcTable > 1 || c.acTable > 1) return Corrupt("JPEG Huffman table id out of range");
    if (!dcTables_[static_cast<size_t>(c.dcTable)].defined || !acTables_[static_cast<size_t>(c.acTable)].defined)
      return Corrupt("JPEG scan uses an undefined Huffman table");
    if (!quantDefined_[static_cast<size_t>(c.tq)]) return Corrupt("JPEG frame uses an undefined quantisation table");
  }
  // Ss, Se, Ah and Al are fixed for sequential files and not looked at.
  return Status::Ok();
}

// Decodes one block's coefficients, dequantised and in natural order, into block (all zero on
// entry).
Status Decoder::decodeBlock(BitReader& reader, Component& c, Block& block) {
  // A local copy keeps the reader in registers: the block's byte stores could alias it.
  BitReader br = reader;
  const HuffmanTable& dc = dcTables_[static_cast<size_t>(c.dcTable)];
  const HuffmanTable& ac = acTables_[static_cast<size_t>(c.acTable)];
  const uint16_t* q = quant_[static_cast<size_t>(c.tq)].data();
  br.ensure(32);
  const int dcSize = decodeSymbol(br, dc);
  if (dcSize < 0) return Corrupt("JPEG data holds a Huffman code that does not exist");
  if (dcSize > 11) return Corrupt("JPEG DC difference too large");
  c.prediction = static_cast<int16_t>(c.prediction + br.receiveExtend(dcSize));
  block.coef[0] = std::clamp(int32_t{c.prediction} * q[0], kCoefMin, kCoefMax);
  for (int k = 1; k < 64;) {
    br.ensure(32);
    const int32_t fast = ac.fastAc[br.peekFast()];
    if (fast != 0) {
      br.skip(fast & 15);
      k += (fast >> 4) & 15;
      if (k > 63) return Corrupt("JPEG AC run passes coefficient 63");
      block.put(kNaturalOfZigZag[static_cast<size_t>(k)], std::clamp((fast >> 8) * q[k], kCoefMin, kCoefMax));
      ++k;
      continue;
    }
    const int symbol = decodeSymbol(br, ac);
    if (symbol < 0) return Corrupt("JPEG data holds a Huffman code that does not exist");
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run != 15) break;  // end of block
      if (k + 15 > 63) return Corrupt("JPEG AC run passes coefficient 63");
      k += 16;
      continue;
    }
    k += run;
    if (k > 63) return Corrupt("JPEG AC run passes coefficient 63");
    const int32_t value = br.receiveExtend(size);
    block.put(kNaturalOfZigZag[static_cast<size_t>(k)], std::clamp(value * q[k], kCoefMin, kCoefMax));
    ++k;
  }
  reader = br;
  return Status::Ok();
}

// Converts the decoded MCU row whose first image row is `top` into output rows.
void Decoder::emitRows(uint32_t top, DecodedJpeg& out) {
  const uint32_t rows = std::min<uint32_t>(static_cast<uint32_t>(8 * vmax_), height_ - top);
  const uint32_t width = width_;
  for (uint32_t i = 0; i < rows; ++i) {
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(height_ - 1 - (top + i)) * out.stride;
    const int16_t* src[3];
    for (size_t n = 0; n < static_cast<size_t>(componentCount_); ++n) {
      const Component& c = comps_[n];
      src[n] = c.plane.data() + static_cast<size_t>(i / static_cast<uint32_t>(c.rv)) * c.planeWidth;
    }
    if (componentCount_ == 1) {
      for (uint32_t j = 0; j < width; ++j) dst[3 * j] = dst[3 * j + 1] = dst[3 * j + 2] = toByte(src[0][j] + 128);
      continue;
    }
    // The usual layouts go straight through; others are widened to full rows first.
    const int rh = comps_[1].rh;
    if (comps_[0].rh == 1 && comps_[2].rh == rh && (rh == 1 || rh == 2)) {
      if (rh == 1)
        yccRowToBgr<1>(src[0], src[1], src[2], dst, width);
      else
        yccRowToBgr<2>(src[0], src[1], src[2], dst, width);
      continue;
    }
    for (size_t n = 0; n < 3; ++n) {
      if (comps_[n].rh == 1) continue;
      widenRow(src[n], comps_[n].rh, wideRows_[n].data(), width);
      src[n] = wideRows_[n].data();
    }
    yccRowToBgr<1>(src[0], src[1], src[2], dst, width);
  }
}

// The coefficients of a baseline scan, block after block in coding order, with restart markers
// between every R MCUs.
struct Decoder::HuffmanSource {
  Decoder& d;
  BitReader br;

  Status startMcu(uint64_t count) {
    const uint32_t r = d.restartInterval_;
    if (r == 0 || count == 0 || count % r != 0) return Status::Ok();
    VEXLOR_RETURN_IF_ERROR(br.restart(static_cast<int>((count / r - 1) % 8)));
    for (int n = 0; n < d.componentCount_; ++n) d.comps_[static_cast<size_t>(n)].prediction = 0;
    return Status::Ok();
  }
  Status block(size_t, Component& c, uint64_t, uint64_t, Block& block) { return d.decodeBlock(br, c, block); }
  Status endMcu() { return br.overrun() ? Corrupt("JPEG entropy data ends early") : Status::Ok(); }
};

// Coefficients read whole by another decoder, dequantised here as the baseline path does.
struct Decoder::CoefficientSource {
  const JpegCoefficients& in;

  Status startMcu(uint64_t) { return Status::Ok(); }
  Status block(size_t n, Component&, uint64_t bx, uint64_t by, Block& block) {
    const JpegCoefficients::Component& c = in.comps[n];
    // Blocks past the component's own (MCU padding) lie outside the image.
    if (bx >= c.blocksWide || by >= c.blocksHigh) return Status::Ok();
    const int16_t* b = c.coef.data() + (by * c.blocksWide + bx) * 64;
    block.coef[0] = std::clamp(int32_t{b[0]} * c.quant[0], kCoefMin, kCoefMax);
    for (int p = 1; p < 64; ++p)
      if (b[p] != 0) block.put(p, std::clamp(int32_t{b[p]} * c.quant[static_cast<size_t>(p)], kCoefMin, kCoefMax));
    return Status::Ok();
  }
  Status endMcu() { return Status::Ok(); }
};

Status Decoder::decodeScan(DecodedJpeg& out) {
  if (!limits_.fits(width_, height_, 3)) return Unsupported("JPEG image exceeds the size limits");
  const uint64_t mcuWidth = 8u * static_cast<uint32_t>(hmax_), mcuHeight = 8u * static_cast<uint32_t>(vmax_);
  const uint64_t mcus = (uint64_t{width_} + mcuWidth - 1) / mcuWidth * ((uint64_t{height_} + mcuHeight - 1) / mcuHeight);
  uint64_t blocksPerMcu = 0;
  for (int n = 0; n < componentCount_; ++n)
    blocksPerMcu += static_cast<uint64_t>(comps_[static_cast<size_t>(n)].h * comps_[static_cast<size_t>(n)].v);
  // Every block costs at least two bits (a DC code and an AC code), so the data present
  // bounds how many blocks a file can hold before anything is allocated for them.
  const uint64_t dataBytes = file_.size() - scanStart_;
  if (mcus > dataBytes * 4 / blocksPerMcu) return Corrupt("JPEG entropy data ends early");
  HuffmanSource source{*this, BitReader(file_.subspan(scanStart_))};
  return reconstruct(out, source);
}

Status Decoder::run(const JpegCoefficients& in, DecodedJpeg& out) {
  width_ = in.width;
  height_ = in.height;
  componentCount_ = in.components;
  if (componentCount_ != 1 && componentCount_ != 3)
    return Unsupported("JPEG files with other than 1, 3 or 4 components are not supported");
  if (width_ == 0 || height_ == 0) return Corrupt("JPEG frame has a size of 0");
  int blocks = 0;
  for (int i = 0; i < componentCount_; ++i) {
    Component& c = comps_[static_cast<size_t>(i)];
    c.h = in.comps[static_cast<size_t>(i)].h;
    c.v = in.comps[static_cast<size_t>(i)].v;
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return Corrupt("JPEG sampling factors out of range");
    blocks += c.h * c.v;
  }
  VEXLOR_RETURN_IF_ERROR(setSampling(blocks));
  if (!limits_.fits(width_, height_, 3)) return Unsupported("JPEG image exceeds the size limits");
  CoefficientSource source{in};
  return reconstruct(out, source);
}

// Dequantises, transforms and places every MCU of the image, taking blocks from `source`.
template <class Source>
Status Decoder::reconstruct(DecodedJpeg& out, Source& source) {
  const uint32_t mcuWidth = 8u * static_cast<uint32_t>(hmax_), mcuHeight = 8u * static_cast<uint32_t>(vmax_);
  const uint64_t mcusX = (uint64_t{width_} + mcuWidth - 1) / mcuWidth;
  const uint64_t mcusY = (uint64_t{height_} + mcuHeight - 1) / mcuHeight;
  const uint64_t stride = (uint64_t{width_} * 24 + 31) / 32 * 4;
  out.width = width_;
  out.height = height_;
  out.bitCount = 24;
  out.stride = static_cast<uint32_t>(stride);
  out.pixels.assign(static_cast<size_t>(stride * height_), 0);
  for (int n = 0; n < componentCount_; ++n) {
    Component& c = comps_[static_cast<size_t>(n)];
    c.planeWidth = static_cast<size_t>(mcusX) * 8u * static_cast<size_t>(c.h);
    c.plane.assign(c.planeWidth * 8u * static_cast<size_t>(c.v), 0);
    c.prediction = 0;
  }
  for (auto& row : wideRows_) row.assign(static_cast<size_t>(mcusX) * mcuWidth, 0);

  Block block;
  uint64_t mcuCount = 0;
  for (uint64_t my = 0; my < mcusY; ++my) {
    for (uint64_t mx = 0; mx < mcusX; ++mx) {
      VEXLOR_RETURN_IF_ERROR(source.startMcu(mcuCount));
      for (size_t n = 0; n < static_cast<size_t>(componentCount_); ++n) {
        Component& c = comps_[n];
        for (int v = 0; v < c.v; ++v) {
          for (int h = 0; h < c.h; ++h) {
            VEXLOR_RETURN_IF_ERROR(source.block(n, c, mx * static_cast<uint64_t>(c.h) + static_cast<uint64_t>(h),
                                                my * static_cast<uint64_t>(c.v) + static_cast<uint64_t>(v), block));
            int16_t* dst = c.plane.data() + static_cast<size_t>(8 * v) * c.planeWidth +
                           static_cast<size_t>(mx) * 8u * static_cast<size_t>(c.h) + 8u * static_cast<size_t>(h);
            inverseTransform(block, dst, c.planeWidth);
            block.clear();
          }
        }
      }
      VEXLOR_RETURN_IF_ERROR(source.endMcu());
      ++mcuCount;
    }
    emitRows(static_cast<uint32_t>(my * mcuHeight), out);
  }
  return Status::Ok();
}

}  // namespace

Status decodeJpegFile(std::span<const uint8_t> file, DecodedJpeg& out, const ImageLimits& limits,
                      Reporter* reporter) {
  out = DecodedJpeg{};
  Decoder decoder(file, limits);
  Status status = decoder.run(out);
  if (!status.ok() && decoder.leftToLibrary()) {
    out = DecodedJpeg{};
    status = decodeJpegThroughLibrary(file, out, limits, reporter);
  }
  if (!status.ok()) out = DecodedJpeg{};
  return status;
}

Status reconstructJpeg(const JpegCoefficients& in, DecodedJpeg& out, const ImageLimits& limits) {
  out = DecodedJpeg{};
  Decoder decoder({}, limits);
  const Status status = decoder.run(in, out);
  if (!status.ok()) out = DecodedJpeg{};
  return status;
}

}  // namespace vexlor
