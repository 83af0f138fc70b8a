// Helpers of the strip-file tests: libtiff as the oracle, hand-built TIFF files, temp files.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "stripfile/strip_image_file.h"
#include "tests/support/test_data.h"

namespace vexlor::test {

inline std::string stripData(const std::string& name) { return dataPath("stripfile/" + name); }

// What libtiff makes of a file: raw decoded rows in file order (for stripped files with
// interleaved samples; empty for tiled, planar and YCbCr ones), and the picture as RGBA with
// row 0 at the top.
struct LibtiffImage {
  uint32_t width = 0, height = 0;
  uint16_t samplesPerPixel = 1;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint32_t> rgba;
  bool ok = false;
};

inline LibtiffImage libtiffRead(const std::string& path) {
  LibtiffImage out;
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel);
  uint16_t planar = 1, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  uint32_t rps = out.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  rps = std::min(rps, out.height);
  const tmsize_t rowSize = TIFFScanlineSize(tif);
  bool ok = true;
  if (!TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || out.samplesPerPixel == 1) &&
      photometric != PHOTOMETRIC_YCBCR) {
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s) {
      ok = TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
      for (uint32_t r = 0; r < rps && s * rps + r < out.height; ++r)
        out.rows.emplace_back(strip.begin() + r * rowSize, strip.begin() + (r + 1) * rowSize);
    }
  }
  out.rgba.resize(size_t{out.width} * out.height);
  ok = ok && TIFFReadRGBAImageOriented(tif, out.width, out.height, out.rgba.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tif);
  out.ok = ok;
  return out;
}

// What libtiff warns about while it opens a file and reads its first directory, less its notes
// on tags it does not know (the GeoTIFF tags, for a libtiff without them).
inline std::string libtiffWarnings(const std::string& path) {
  std::string said;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetWarningHandlerExtR(
      opts,
      [](TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        if (std::strstr(text, "Unknown field with tag")) return 1;
        *static_cast<std::string*>(user) += std::string(module ? module : "") + ": " + text + "\n";
        return 1;
      },
      &said);
  TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return "cannot open " + path;
  TIFFClose(tif);
  return said;
}

inline int libtiffPhotometric(const std::string& path) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  uint16_t v = 0;
  const bool ok = tif && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v);
  if (tif) TIFFClose(tif);
  return ok ? v : -1;
}

// The colour of pixel x of a delivered row, through the header block's palette, packed as
// libtiff packs RGBA (red in the low byte, alpha 255).
inline uint32_t deliveredColour(const StripImageInfo& info, const ImageHeaderBlock& header, const uint8_t* row,
                                uint32_t x) {
  uint32_t r, g, b;
  if (info.bitsPerPixel == 24) {
    b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
  } else {
    const uint32_t bpp = info.bitsPerPixel;
    const uint32_t bit = x * bpp;
    const uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    const uint8_t* e = header.bytes.data() + 54 + 4 * index;
    b = e[0], g = e[1], r = e[2];
  }
  return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// A temporary file removed when the object goes.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& name)
      : path((std::filesystem::temp_directory_path() / ("vexlor_strip_" + std::to_string(::getpid()) + "_" + name)).string()) {}
  ~TempFile() { std::remove(path.c_str()); }
  void write(const std::vector<uint8_t>& bytes) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

// Builds a classic TIFF in memory: data blocks first, then one IFD with the entries as given
// (in the given order), values of more than 4 bytes placed after the IFD.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : be_(bigEndian) { bytes_.resize(8); }

  // Appends raw data (strips) and returns its offset.
  uint32_t data(const std::vector<uint8_t>& d) {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), d.begin(), d.end());
    return at;
  }
  void shortTag(uint16_t tag, std::vector<uint16_t> v) { add(tag, 3, v.size(), pack(v, 2)); }
  void longTag(uint16_t tag, std::vector<uint32_t> v) { add(tag, 4, v.size(), pack(v, 4)); }
  void doubleTag(uint16_t tag, const std::vector<double>& v) {
    std::vector<uint64_t> bits;
    for (double d : v) bits.push_back(std::bit_cast<uint64_t>(d));
    add(tag, 12, v.size(), pack(bits, 8));
  }
  void asciiTag(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    add(tag, 2, b.size(), b);
  }
  void rawTag(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value) {
    add(tag, type, count, std::move(value));
  }

  std::vector<uint8_t> build(uint32_t nextIfd = 0) const {
    std::vector<uint8_t> out = bytes_;
    out[0] = out[1] = be_ ? 'M' : 'I';
    put16(out.data() + 2, 42);
    const uint32_t ifd = static_cast<uint32_t>(out.size());
    put32(out.data() + 4, ifd);
    uint32_t extra = ifd + 2 + 12 * static_cast<uint32_t>(entries_.size()) + 4;
    std::vector<uint8_t> table(2 + 12 * entries_.size() + 4), values;
    put16(table.data(), static_cast<uint16_t>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      uint8_t* p = table.data() + 2 + 12 * i;
      put16(p, e.tag), put16(p + 2, e.type), put32(p + 4, e.count);
      if (e.value.size() <= 4) {
        std::copy(e.value.begin(), e.value.end(), p + 8);
      } else {
        put32(p + 8, extra + static_cast<uint32_t>(values.size()));
        values.insert(values.end(), e.value.begin(), e.value.end());
      }
    }
    put32(table.data() + table.size() - 4, nextIfd);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
  };
  void add(uint16_t tag, uint16_t type, size_t count, std::vector<uint8_t> value) {
    entries_.push_back({tag, type, static_cast<uint32_t>(count), std::move(value)});
  }
  template <typename T>
  std::vector<uint8_t> pack(const std::vector<T>& v, int width) const {
    std::vector<uint8_t> out;
    for (T x : v) {
      for (int i = 0; i < width; ++i) {
        const int shift = 8 * (be_ ? width - 1 - i : i);
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> shift));
      }
    }
    return out;
  }
  void put16(uint8_t* p, uint16_t v) const { be_ ? (p[0] = v >> 8, p[1] = v & 0xFF) : (storeU16Le(p, v), 0); }
  void put32(uint8_t* p, uint32_t v) const {
    if (be_) {
      put16(p, static_cast<uint16_t>(v >> 16)), put16(p + 2, static_cast<uint16_t>(v));
    } else {
      storeU32Le(p, v);
    }
  }

  bool be_;
  std::vector<uint8_t> bytes_;
  std::vector<Entry> entries_;
};

// A FILE* for reading, closed when the object goes.
struct OpenFile {
  std::FILE* f;
  explicit OpenFile(const std::string& path, const char* mode = "rb") : f(std::fopen(path.c_str(), mode)) {}
  ~OpenFile() {
    if (f) std::fclose(f);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

// A TIFF opened through StripImageFile as the streaming compressor opens it; tests take its
// parts with a structured binding.
struct OpenedTiff {
  explicit OpenedTiff(const std::string& path) : f(path), src(rep) {
    ok = src.Open(f.f, kKindTiff, info, header).ok();
  }
  OpenFile f;
  CaptureReporter rep;
  StripImageFile src;
  StripImageInfo info;
  ImageHeaderBlock header;
  bool ok = false;
};

}  // namespace vexlor::test
