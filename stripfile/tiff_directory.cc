// TIFF header and first-directory reader.
#include "stripfile/tiff_directory.h"

#include <algorithm>
#include <bit>
#include <span>
#include <string>

#include "base/bytes.h"
#include "stripfile/byte_swap.h"
#include "stripfile/file_io.h"
#include "stripfile/messages.h"

namespace vexlor {
namespace {

constexpr uint16_t kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
                   kTypeSRational = 10, kTypeDouble = 12, kTypeLong8 = 16;

uint64_t loadU64Be(const uint8_t* p) {
  return (static_cast<uint64_t>(loadU32Be(p)) << 32) | static_cast<uint64_t>(loadU32Be(p + 4));
}

uint32_t saturate32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); }

bool isInteger(uint16_t type) {
  return type == kTypeByte || type == kTypeShort || type == kTypeLong || type == kTypeLong8;
}

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  std::array<uint8_t, 8> field{};  // 4 bytes in use in a classic TIFF, 8 in a BigTIFF
};

class DirectoryReader {
 public:
  DirectoryReader(std::FILE* f, uint64_t fileSize, bool bigEndian, bool bigTiff)
      : f_(f), fileSize_(fileSize), be_(bigEndian), bigTiff_(bigTiff) {}

  uint16_t u16(const uint8_t* p) const { return be_ ? loadU16Be(p) : loadU16Le(p); }
  uint32_t u32(const uint8_t* p) const { return be_ ? loadU32Be(p) : loadU32Le(p); }
  uint64_t u64(const uint8_t* p) const { return be_ ? loadU64Be(p) : loadU64Le(p); }
  // An offset or count field: 32 bits in a classic TIFF, 64 in a BigTIFF.
  uint64_t word(const uint8_t* p) const { return bigTiff_ ? u64(p) : u32(p); }
  uint32_t fieldBytes() const { return bigTiff_ ? 8 : 4; }

  // The first min(count, maxCount) values of the entry as little-endian bytes. False when the
  // type is unknown or the values lie outside the file.
  bool values(const Entry& e, uint64_t maxCount, std::vector<uint8_t>& out) const {
    const uint32_t size = tiffTypeSize(e.type);
    if (size == 0) return false;
    const uint64_t bytes = std::min<uint64_t>(e.count, maxCount) * size;
    if (e.count <= fieldBytes() / size) {
      out.assign(e.field.begin(), e.field.begin() + static_cast<ptrdiff_t>(bytes));
    } else {
      // Checked against the file before anything is allocated for it.
      const uint64_t offset = word(e.field.data());
      if (offset > fileSize_ || bytes > fileSize_ - offset) return false;
      out.resize(static_cast<size_t>(bytes));
      if (!readAt(f_, offset, out.data(), out.size())) return false;
    }
    if (be_) {
      if (e.type == kTypeRational || e.type == kTypeSRational) swapBytes32(out);
      else if (size == 2) swapBytes16(out);
      else if (size == 4) swapBytes32(out);
      else if (size == 8) swapBytes64(out);
    }
    return true;
  }

  // BYTE, SHORT, LONG or LONG8 values as 32 bits (LONG8 values above that range saturate).
  bool integers(const Entry& e, uint64_t maxCount, std::vector<uint32_t>& out) const {
    if (!isInteger(e.type)) return false;
    std::vector<uint8_t> raw;
    if (!values(e, maxCount, raw)) return false;
    const uint32_t size = tiffTypeSize(e.type);
    out.resize(raw.size() / size);
    for (size_t i = 0; i < out.size(); ++i) {
      const uint8_t* p = raw.data() + i * size;
      out[i] = size == 1   ? p[0]
               : size == 2 ? loadU16Le(p)
               : size == 4 ? loadU32Le(p)
                           : static_cast<uint32_t>(std::min<uint64_t>(loadU64Le(p), 0xFFFFFFFFu));
    }
    return true;
  }

  bool scalar(const Entry& e, uint32_t& v) const {
    std::vector<uint32_t> one;
    if (e.count == 0 || !integers(e, 1, one) || one.empty()) return false;
    v = one[0];
    return true;
  }

 private:
  std::FILE* f_;
  uint64_t fileSize_;
  bool be_;
  bool bigTiff_;
};

// Copies up to N values of a GeoTIFF tag of the expected type into its record area, and
// notes in `lost` what of it the record cannot hold.
template <typename T, size_t N>
bool geoArea(const DirectoryReader& rd, const Entry& e, uint16_t type, uint32_t& count, std::array<T, N>& area,
             const char* name, std::string& lost) {
  auto note = [&lost](const std::string& what) { lost += (lost.empty() ? "" : "; ") + what; };
  if (e.type != type) {  // a tag of another type is not ours to reinterpret
    note(std::string(name) + " of field type " + std::to_string(e.type));
    return true;
  }
  std::vector<uint8_t> raw;
  if (!rd.values(e, N, raw)) return false;
  count = static_cast<uint32_t>(raw.size() / sizeof(T));
  if (e.count > N)
    note(std::string(name) + " has " + std::to_string(e.count) + " values, room for " + std::to_string(N));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * sizeof(T);
    if constexpr (sizeof(T) == 1) area[i] = p[0];
    else if constexpr (sizeof(T) == 2) area[i] = loadU16Le(p);
    else area[i] = std::bit_cast<double>(loadU64Le(p));
  }
  return true;
}

Status fail(Reporter& reporter, const char* message, StatusCode code = StatusCode::kCorrupt) {
  reporter.print(message);
  return Status(code, message);
}

}  // namespace

uint32_t tiffTypeSize(uint16_t type) {
  static constexpr uint8_t kSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < 19 ? kSizes[type] : 0;
}

Status readTiffDirectory(std::FILE* f, uint64_t fileSize, TIFDVar& dir, GeoTiffRecord& geo, const ImageLimits& limits,
                         Reporter& reporter) {
  dir = TIFDVar{};
  geo = GeoTiffRecord{};

  uint8_t header[8];
  if (fileSize < 8 || !readAt(f, 0, header, 8)) return fail(reporter, stripmsg::kTiffHeader, StatusCode::kIo);
  const bool little = header[0] == 'I' && header[1] == 'I';
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!little && !big) return fail(reporter, stripmsg::kNotTiff);
  dir.bigEndian = big;
  dir.version = big ? loadU16Be(header + 2) : loadU16Le(header + 2);
  if (dir.version != 42 && dir.version != 43) return fail(reporter, stripmsg::kNotTiff);
  // A BigTIFF has 8-byte offsets and counts: its header goes on with the offset size 8, a zero
  // word and the 64-bit offset of the first directory, whose entries take 20 bytes each.
  const bool bigTiff = dir.version == 43;
  DirectoryReader rd(f, fileSize, big, bigTiff);
  uint64_t ifdOffset = rd.u32(header + 4);
  if (bigTiff) {
    uint8_t more[8];
    if (rd.u16(header + 4) != 8 || rd.u16(header + 6) != 0 || fileSize < 16 || !readAt(f, 8, more, 8))
      return fail(reporter, stripmsg::kNotTiff);
    ifdOffset = rd.u64(more);
  }
  const uint32_t countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
  if (ifdOffset < 8 || ifdOffset > 0x7FFFFFFFFFFFFFFFull || ifdOffset > fileSize - countBytes)
    return fail(reporter, stripmsg::kNoFirstIfd);

  uint8_t countField[8];
  if (!readAt(f, ifdOffset, countField, countBytes)) return fail(reporter, stripmsg::kTruncatedIfd);
  const uint64_t entryCount = bigTiff ? rd.u64(countField) : rd.u16(countField);
  // The entries must be present; the next-IFD offset after them is never followed.
  if (entryCount > (fileSize - ifdOffset - countBytes) / entryBytes) return fail(reporter, stripmsg::kTruncatedIfd);
  std::vector<uint8_t> table(static_cast<size_t>(entryCount * entryBytes));  // hTagBuff
  if (!readAt(f, ifdOffset + countBytes, table.data(), table.size())) return fail(reporter, stripmsg::kTruncatedIfd);

  std::vector<uint32_t> ints;
  std::vector<uint8_t> raw;
  for (uint64_t i = 0; i < entryCount; ++i) {
    const uint8_t* p = table.data() + i * entryBytes;
    Entry e;
    e.tag = rd.u16(p);
    e.type = rd.u16(p + 2);
    e.count = rd.word(p + 4);
    std::copy_n(p + 4 + rd.fieldBytes(), rd.fieldBytes(), e.field.begin());
    uint32_t v = 0;
    bool ok = true;
    if (e.tag == 33550 || e.tag == 33920 || e.tag == 33922 || e.tag == 34264 || (e.tag >= 34735 && e.tag <= 34737))
      dir.hasGeoTags = true;
    switch (e.tag) {
      case 256:
        if (rd.scalar(e, v) && v != 0) dir.width = v;
        break;
      case 257:
        if (rd.scalar(e, v)) dir.height = v;
        break;
      case 258:
        if (rd.scalar(e, v)) dir.bitsPerSample = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
        break;
      case 259:
        if (rd.scalar(e, v)) dir.compression = static_cast<uint16_t>(v);
        break;
      case 262:
        if (rd.scalar(e, v)) dir.photometric = static_cast<uint16_t>(v);
        break;
      case 266:
        if (rd.scalar(e, v)) dir.fillOrder = static_cast<uint16_t>(v);
        break;
      case 273:
        // A BigTIFF's strips are read through libtiff, which keeps its own table.
        if (isInteger(e.type) && !bigTiff) ok = rd.integers(e, e.count, dir.stripOffsets);
        dir.stripOffsetsCount = static_cast<uint32_t>(dir.stripOffsets.size());
        dir.stripOffsetsType = e.type;
        break;
      case 274:
        if (rd.scalar(e, v)) {
          dir.mirrorRows = v == 2 || v == 3;
          dir.flipImage = v == 3 || v == 4;
        }
        break;
      case 277:
        if (rd.scalar(e, v)) dir.samplesPerPixel = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
        break;
      case 278:
        if (rd.scalar(e, v)) dir.rowsPerStrip = v;
        break;
      case 279:
        if (isInteger(e.type) && !bigTiff) ok = rd.integers(e, e.count, dir.stripByteCnt);
        dir.stripByteCntCount = static_cast<uint32_t>(dir.stripByteCnt.size());
        dir.stripByteCntType = e.type;
        break;
      case 338:
        if (rd.scalar(e, v)) dir.extraSample = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
        break;
      case 339:
        if (rd.scalar(e, v)) dir.sampleFormat = static_cast<uint16_t>(std::min<uint32_t>(v, 0xFFFF));
        break;
      case 284:
        if (rd.scalar(e, v)) dir.planarConfiguration = static_cast<uint16_t>(v);
        break;
      case 317:
        if (rd.scalar(e, v)) dir.predictor = static_cast<uint16_t>(v);
        break;
      case 320:
        if (e.type == kTypeShort && e.count >= 3) {
          ok = rd.values(e, e.count, raw);
          if (!ok) break;
          dir.hasColourMap = true;
          const size_t n = e.count / 3;
          for (size_t k = 0; k < n && k < 256; ++k) {
            dir.colourMap[3 * k] = raw[2 * k + 1];
            dir.colourMap[3 * k + 1] = raw[2 * (n + k) + 1];
            dir.colourMap[3 * k + 2] = raw[2 * (2 * n + k) + 1];
          }
        }
        break;
      case 322:
      case 323:
        dir.tiled = true;
        if (rd.scalar(e, v)) (e.tag == 322 ? dir.tileWidth : dir.tileLength) = v;
        break;
      case 324:
      case 325:
        dir.tiled = true;
        (e.tag == 324 ? dir.tileOffsetsCount : dir.tileByteCntCount) = saturate32(e.count);
        (e.tag == 324 ? dir.tileOffsetsType : dir.tileByteCntType) = e.type;
        break;
      case 33432:
        geo.citationCount = saturate32(e.count);
        break;
      case 34735:
        ok = geoArea(rd, e, kTypeShort, geo.geoKeyCount, geo.geoKeys, "GeoKeyDirectory", dir.geoLost);
        break;
      case 34736:
        ok = geoArea(rd, e, kTypeDouble, geo.doubleParamsCount, geo.doubleParams, "GeoDoubleParams", dir.geoLost);
        break;
      case 34737:
        ok = geoArea(rd, e, kTypeAscii, geo.asciiCount, geo.ascii, "GeoAsciiParams", dir.geoLost);
        break;
      case 33922:
        dir.tiepointValues = saturate32(e.count);
        ok = geoArea(rd, e, kTypeDouble, geo.tiepointCount, geo.tiepoint, "ModelTiepoint", dir.geoLost);
        break;
      case 33550:
        ok = geoArea(rd, e, kTypeDouble, geo.pixelScaleCount, geo.pixelScale, "ModelPixelScale", dir.geoLost);
        break;
      case 34264:
        ok = geoArea(rd, e, kTypeDouble, geo.transformationCount, geo.transformation, "ModelTransformation", dir.geoLost);
        break;
      case 33920:
        ok = geoArea(rd, e, kTypeDouble, geo.intergraphCount, geo.intergraph, "IntergraphMatrix", dir.geoLost);
        break;
      default:
        break;
    }
    if (!ok) return fail(reporter, stripmsg::kTruncatedIfd);
  }

  if (dir.width == 0 || dir.height == 0 || !limits.fits(dir.width, dir.height))
    return fail(reporter, stripmsg::kBadImageSize);
  const uint32_t spp = dir.samplesPerPixel, bps = dir.bitsPerSample;
  if (dir.sampleFormat == 3) return fail(reporter, stripmsg::kFloatSamples, StatusCode::kUnsupported);
  if ((bps != 1 && bps != 2 && bps != 4 && bps != 8) || (spp > 1 && bps != 8))
    return fail(reporter, bps == 16 ? stripmsg::kSixteenBit : stripmsg::kSampleDepth, StatusCode::kUnsupported);
  // Grey or palette; RGB; either with one extra sample that is alpha, which is dropped.
  const bool alpha = (spp == 2 || spp == 4) && dir.extraSample != 0 && dir.extraSample <= 2;
  if (spp != 1 && spp != 3 && !alpha) return fail(reporter, stripmsg::kSamplesPerPixel, StatusCode::kUnsupported);
  // Our own strip reader decodes what it always has; libtiff reads every other compression,
  // tiles, separate planes, predictors, BigTIFF and the alpha layouts.
  const bool ownCompression = dir.compression == kCompressionNone || dir.compression == kCompressionPackBits ||
                              (dir.compression == kCompressionCcittRle && spp * bps == 1);
  dir.viaLibtiff = bigTiff || dir.tiled || !ownCompression || (spp > 1 && dir.planarConfiguration != 1) ||
                   dir.predictor != 1 || alpha;
  dir.alphaDropped = alpha;
  if (spp >= 3 && dir.photometric == 6) {
    // YCbCr: libtiff's JPEG codec hands it over as RGB; nothing else converts it.
    if (dir.compression != kCompressionJpeg) return fail(reporter, stripmsg::kYCbCr, StatusCode::kUnsupported);
  } else if (spp >= 3 ? dir.photometric != 2 : dir.photometric > 3) {
    return fail(reporter, stripmsg::kColourSpace, StatusCode::kUnsupported);
  }
  const uint32_t bpp = spp >= 3 ? 24 : bps;
  dir.bitsPerPixel = static_cast<uint16_t>(bpp);

  const uint64_t rowBits = uint64_t{bpp} * dir.width;
  const uint64_t stride = ((rowBits + 31) / 8) & ~uint64_t{3};
  // The header block keeps the image size and the file size in 32 bits.
  if (stride > (0xFFFFFFFFull - 54 - 1024) / dir.height) return fail(reporter, stripmsg::kTooLarge);
  dir.byteRowSize = static_cast<uint32_t>((rowBits + 7) / 8);
  if (dir.viaLibtiff) return Status::Ok();  // libtiff checks its own strips and tiles

  if (dir.rowsPerStrip == 0 || dir.rowsPerStrip > dir.height) dir.rowsPerStrip = dir.height;
  const uint64_t strips = (uint64_t{dir.height} + dir.rowsPerStrip - 1) / dir.rowsPerStrip;
  if (dir.stripOffsets.size() < strips) return fail(reporter, stripmsg::kNoStrips);
  if (dir.stripByteCnt.empty()) {
    // Derived counts: each strip reaches the next one; the last takes what the image still needs.
    const size_t n = dir.stripOffsets.size();
    dir.stripByteCnt.resize(n);
    dir.stripByteCntType = dir.stripOffsetsType;
    dir.stripByteCntCount = static_cast<uint32_t>(n);
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (dir.stripOffsets[i + 1] < dir.stripOffsets[i]) return fail(reporter, stripmsg::kNoStrips);
      dir.stripByteCnt[i] = dir.stripOffsets[i + 1] - dir.stripOffsets[i];
      sum += dir.stripByteCnt[i];
    }
    const uint64_t total = uint64_t{dir.byteRowSize} * dir.height;
    if (sum > total) return fail(reporter, stripmsg::kNoStrips);
    dir.stripByteCnt[n - 1] = static_cast<uint32_t>(total - sum);
  }
  if (dir.stripByteCnt.size() < strips) return fail(reporter, stripmsg::kNoStrips);
  // One uncompressed strip listed as several pieces: tiffset, given RowsPerStrip 4294967295,
  // writes back the pieces libtiff cut a large strip into, each with its own share as the
  // count. When the pieces lie end to end and together hold the image, they are the strip.
  const uint64_t imageBytes = uint64_t{dir.byteRowSize} * dir.height;
  if (strips == 1 && dir.compression == kCompressionNone && dir.stripOffsets.size() > 1 &&
      dir.stripByteCnt.size() == dir.stripOffsets.size()) {
    uint64_t sum = dir.stripByteCnt[0];
    bool endToEnd = true;
    for (size_t i = 1; i < dir.stripOffsets.size() && endToEnd; ++i) {
      endToEnd = dir.stripOffsets[i] == uint64_t{dir.stripOffsets[0]} + sum;
      sum += dir.stripByteCnt[i];
    }
    if (endToEnd && sum == imageBytes) dir.stripByteCnt[0] = static_cast<uint32_t>(sum);
  }
  for (size_t s = 0; s < strips; ++s) {
    if (dir.stripOffsets[s] > fileSize || dir.stripByteCnt[s] > fileSize - dir.stripOffsets[s])
      return fail(reporter, stripmsg::kStripPastEnd);
  }
  return Status::Ok();
}

}  // namespace vexlor
