// info and preview: what a compressed file, stream or streamed file holds, and the preview
// stored with large streamed images.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "cli/context.h"
#include "cli/library.h"
#include "cli/image_kinds.h"
#include "cli/outputs.h"
#include "cli/picture_files.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"

namespace vexlor::cli {
namespace {

constexpr uint16_t kKindBmp = 19778, kKindTiff = 42, kKindGeoTiff = 129;

// The streamed file inside a compressed file of the TIFF form, or a bare streamed file.
std::optional<size_t> streamedStart(std::span<const uint8_t> bytes) {
  if (bytes.size() >= kStreamedHeaderSize && loadU16Le(bytes.data()) == kStreamedMagic) return 0;
  if (bytes.size() >= CompressedFileHeader::kSize + kStreamedHeaderSize &&
      loadU16Le(bytes.data()) == kCompressedFileMarker && isTiffForm(CompressedFileHeader::read(bytes.data())) &&
      loadU16Le(bytes.data() + CompressedFileHeader::kSize) == kStreamedMagic)
    return CompressedFileHeader::kSize;
  return std::nullopt;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* jsonBool(bool b) { return b ? "true" : "false"; }

// Everything info found in one file.
struct Findings {
  const char* kind = nullptr;  // "stream", "compressed-file", "streamed-file"
  std::string format;          // empty when unknown
  std::optional<CompressedFileHeader> header;
  std::span<const uint8_t> stream;  // the codec stream, when there is one
  std::optional<StreamLayout> layout;
  std::span<const uint8_t> streamed;  // the streamed file, when there is one
  std::optional<StreamedFileHeader> streamedHeader;
  uint32_t streamedEntries = 0;  // directory entries inside the file
  std::vector<std::string> problems;
};

// What is wrong with a stream whose header and directory could be read.
void checkStream(Findings& f) {
  const StreamLayout& l = *f.layout;
  const StreamHeader& h = l.header;
  const std::span<const uint8_t> stream = f.stream;
  if (l.streamLength > stream.size())
    f.problems.push_back("truncated: the stream holds " + std::to_string(stream.size()) + " bytes, its directory needs " +
                         std::to_string(l.streamLength));
  if (h.pixelCount != uint64_t{static_cast<uint32_t>(h.width * h.height)})
    f.problems.push_back("the pixel count " + std::to_string(h.pixelCount) + " is not width x height");
  if (uint64_t{h.tileRows} * h.entriesPerRow != h.entryCount)
    f.problems.push_back("the directory's entry count disagrees with its tile rows");
  uint64_t at = l.recordsStart;
  for (uint32_t i = 0; i < h.entryCount && at + 2 <= stream.size(); ++i) {
    if (stream[at] != kRecordMarkerByte || stream[at + 1] != kRecordMarkerByte) {
      f.problems.push_back("tile record " + std::to_string(i) + " has no marker");
      break;
    }
    at += 2 + uint64_t{directoryEntry(stream, i).size};
  }
}

void readStream(Findings& f, std::span<const uint8_t> stream) {
  f.stream = stream;
  StreamLayout layout;
  if (Status s = readStreamLayout(stream, &layout); !s.ok()) {
    f.problems.push_back(s.message());
    return;
  }
  f.layout = layout;
  checkStream(f);
}

void readStreamed(Findings& f, std::span<const uint8_t> streamed) {
  f.streamed = streamed;
  const StreamedFileHeader h = StreamedFileHeader::read(streamed.data());
  f.streamedHeader = h;
  f.format = h.sourceKind == kKindBmp       ? "BMP (streamed)"
             : h.sourceKind == kKindTiff    ? "TIFF (streamed)"
             : h.sourceKind == kKindGeoTiff ? "GeoTIFF (streamed)"
                                            : "";
  const uint64_t room = (streamed.size() - kStreamedHeaderSize) / TileDirEntry::kSize;
  f.streamedEntries = static_cast<uint32_t>(std::min<uint64_t>(h.entryCount, room));
  if (f.streamedEntries < h.entryCount) {
    f.problems.push_back("the directory runs past the end of the file");
    return;
  }
  uint64_t payloads = kStreamedHeaderSize + uint64_t{TileDirEntry::kSize} * h.entryCount;
  for (uint32_t i = 0; i < h.entryCount; ++i)
    payloads += TileDirEntry::read(streamed.data() + kStreamedHeaderSize + size_t{i} * TileDirEntry::kSize).size;
  if (payloads > streamed.size())
    f.problems.push_back("truncated: the streamed file holds " + std::to_string(streamed.size()) +
                         " bytes, its directory needs " + std::to_string(payloads));
  if (uint64_t{h.headerBlockOffset} + h.headerBlockLength > streamed.size())
    f.problems.push_back("the image header block lies outside the file");
}

// Returns false when the file is none of the kinds info reads.
bool examine(std::span<const uint8_t> bytes, Findings& f) {
  if (bytes.size() >= StreamHeader::kSize && loadU16Le(bytes.data() + 12) == kStreamMarker) {
    f.kind = "stream";
    readStream(f, bytes);
    return true;
  }
  if (bytes.size() >= kStreamedHeaderSize && loadU16Le(bytes.data()) == kStreamedMagic) {
    f.kind = "streamed-file";
    readStreamed(f, bytes);
    return true;
  }
  if (bytes.size() < CompressedFileHeader::kSize || loadU16Le(bytes.data()) != kCompressedFileMarker) return false;
  f.kind = "compressed-file";
  const CompressedFileHeader h = CompressedFileHeader::read(bytes.data());
  f.header = h;
  if (h.sourceFormat == kTiffSourceFormat) {
    if (const auto start = streamedStart(bytes)) {
      readStreamed(f, bytes.subspan(*start));
    } else {
      f.format = "TIFF (streamed)";
      f.problems.push_back(isTiffForm(h) ? "no streamed file follows the header of a TIFF image"
                                         : "the header names a TIFF image but its other fields are not zero");
    }
    return true;
  }
  const auto kind = kindOfSourceFormat(h.sourceFormat);
  if (kind) f.format = kindName(*kind);
  else f.problems.push_back("the header names no known source format");
  if (h.fileSize != bytes.size())
    f.problems.push_back("the header says " + std::to_string(h.fileSize) + " bytes, the file holds " +
                         std::to_string(bytes.size()));
  const uint64_t streamStart = uint64_t{CompressedFileHeader::kSize} + h.sideDataSize;
  if (streamStart > bytes.size()) {
    f.problems.push_back("the side data runs past the end of the file");
    return true;
  }
  readStream(f, bytes.subspan(static_cast<size_t>(streamStart)));
  if (f.layout) {
    const StreamHeader& sh = f.layout->header;
    if (uint64_t{sh.width} * sh.height * (sh.colour ? 3 : 1) != h.rawSize)
      f.problems.push_back("the raw size does not match the stream's image");
  }
  return true;
}

void printEntryText(std::FILE* o, const char* indent, const TileDirEntry& e) {
  std::fprintf(o, "%s%6u %5u %6u %6u %6u %6u %6u %4u %10u %10u\n", indent, e.index, e.tileRow, e.column, e.x, e.y,
               e.tileWidth, e.tileHeight, e.bitsPerPixel, e.offset, e.size);
}

void printEntryJson(std::FILE* o, bool first, const TileDirEntry& e) {
  std::fprintf(o,
               "%s{\"index\": %u, \"tileRow\": %u, \"column\": %u, \"x\": %u, \"y\": %u, \"tileWidth\": %u, "
               "\"tileHeight\": %u, \"bitsPerPixel\": %u, \"offset\": %u, \"size\": %u}",
               first ? "" : ", ", e.index, e.tileRow, e.column, e.x, e.y, e.tileWidth, e.tileHeight, e.bitsPerPixel,
               e.offset, e.size);
}

void printText(std::FILE* o, const Findings& f) {
  const std::string format = f.format.empty() ? "unknown" : f.format;
  if (f.header) {
    const CompressedFileHeader& h = *f.header;
    std::fprintf(o,
                 "compressed file: %s source (format word 0x%04X), header %u bytes, file %u bytes, side data %u "
                 "bytes, raw size %u bytes, %u x %u\n",
                 format.c_str(), h.sourceFormat, h.headerSize, h.fileSize, h.sideDataSize, h.rawSize, h.width,
                 h.height);
  }
  const char* indent = f.header ? "  " : "";
  if (f.layout) {
    const StreamHeader& h = f.layout->header;
    std::fprintf(o, "%sstream: %u x %u, %s (%u band%s), %s\n", indent, h.width, h.height,
                 h.colour ? "colour" : "grey", h.bands, h.bands == 1 ? "" : "s", h.lossy ? "lossy" : "lossless");
    std::fprintf(o, "%stiles: %u row%s x %u entr%s per row = %u entr%s; pixel count %llu\n", indent, h.tileRows,
                 h.tileRows == 1 ? "" : "s", h.entriesPerRow, h.entriesPerRow == 1 ? "y" : "ies", h.entryCount,
                 h.entryCount == 1 ? "y" : "ies", static_cast<unsigned long long>(h.pixelCount));
    std::fprintf(o, "%slength: %zu bytes (directory says %zu)\n", indent, f.stream.size(), f.layout->streamLength);
    std::fprintf(o, "%s%6s %5s %6s %6s %6s %6s %6s %4s %10s %10s\n", indent, "index", "row", "column", "x", "y",
                 "width", "height", "bpp", "offset", "size");
    for (uint32_t i = 0; i < h.entryCount; ++i) printEntryText(o, indent, directoryEntry(f.stream, i));
  }
  if (f.streamedHeader) {
    const StreamedFileHeader& h = *f.streamedHeader;
    std::fprintf(o, "%sstreamed file: %s source, %u x %u, %u bits per pixel, %u band%s, %s %g\n", indent,
                 format.c_str(), h.width, h.height, h.bitsPerPixel, h.bands, h.bands == 1 ? "" : "s",
                 h.byQuality ? "quality" : "ratio", static_cast<double>(h.rateValue));
    std::fprintf(o, "%stiles: nominal %u x %u, remainders %u and %u, %u entries\n", indent, h.nominalTileWidth,
                 h.nominalTileHeight, h.widthRemainder, h.heightRemainder, h.entryCount);
    std::fprintf(o, "%sheader block: %u bytes at %u; preview: %s%u x %u\n", indent, h.headerBlockLength,
                 h.headerBlockOffset, h.hasPreview ? "" : "none, ", h.previewWidth, h.previewHeight);
    std::fprintf(o, "%s%6s %5s %6s %6s %6s %6s %6s %4s %10s %10s\n", indent, "index", "row", "column", "x", "y",
                 "width", "height", "bpp", "offset", "size");
    for (uint32_t i = 0; i < f.streamedEntries; ++i)
      printEntryText(o, indent, TileDirEntry::read(f.streamed.data() + kStreamedHeaderSize + size_t{i} * TileDirEntry::kSize));
  }
}

// One object of the same shape for every kind of file (documented in vexlor(1)).
void printJson(std::FILE* o, const std::string& name, const Findings& f) {
  std::fprintf(o, "{\"file\": %s, \"kind\": \"%s\", \"format\": %s, \"header\": ", jsonString(name).c_str(), f.kind,
               f.format.empty() ? "null" : jsonString(f.format).c_str());
  if (f.header) {
    const CompressedFileHeader& h = *f.header;
    std::fprintf(o,
                 "{\"marker\": %u, \"sourceFormat\": %u, \"headerSize\": %u, \"fileSize\": %u, \"sideDataSize\": %u, "
                 "\"rawSize\": %u, \"width\": %u, \"height\": %u}",
                 h.marker, h.sourceFormat, h.headerSize, h.fileSize, h.sideDataSize, h.rawSize, h.width, h.height);
  } else {
    std::fputs("null", o);
  }
  std::fputs(", \"stream\": ", o);
  if (f.layout) {
    const StreamHeader& h = f.layout->header;
    std::fprintf(o,
                 "{\"height\": %u, \"width\": %u, \"bands\": %u, \"colour\": %s, \"lossy\": %s, \"tileRows\": %u, "
                 "\"entriesPerRow\": %u, \"pixelCount\": %llu, \"entryCount\": %u, \"length\": %zu, "
                 "\"directoryLength\": %zu, \"entries\": [",
                 h.height, h.width, h.bands, jsonBool(h.colour != 0), jsonBool(h.lossy != 0), h.tileRows,
                 h.entriesPerRow, static_cast<unsigned long long>(h.pixelCount), h.entryCount, f.stream.size(),
                 f.layout->streamLength);
    for (uint32_t i = 0; i < h.entryCount; ++i) printEntryJson(o, i == 0, directoryEntry(f.stream, i));
    std::fputs("]}", o);
  } else {
    std::fputs("null", o);
  }
  std::fputs(", \"streamed\": ", o);
  if (f.streamedHeader) {
    const StreamedFileHeader& h = *f.streamedHeader;
    std::fprintf(o,
                 "{\"sourceKind\": %u, \"height\": %u, \"width\": %u, \"bands\": %u, \"bitsPerPixel\": %u, "
                 "\"rateValue\": %g, \"byQuality\": %s, \"hasPreview\": %s, \"nominalTileWidth\": %u, "
                 "\"nominalTileHeight\": %u, \"widthRemainder\": %u, \"heightRemainder\": %u, \"dataOffset\": %u, "
                 "\"dirSize\": %u, \"headerBlockOffset\": %u, \"headerBlockLength\": %u, \"endOffset\": %lld, "
                 "\"entryCount\": %u, \"previewWidth\": %u, \"previewHeight\": %u, \"entries\": [",
                 h.sourceKind, h.height, h.width, h.bands, h.bitsPerPixel, static_cast<double>(h.rateValue),
                 jsonBool(h.byQuality != 0), jsonBool(h.hasPreview != 0), h.nominalTileWidth, h.nominalTileHeight,
                 h.widthRemainder, h.heightRemainder, h.dataOffset, h.dirSize, h.headerBlockOffset,
                 h.headerBlockLength, static_cast<long long>(h.endOffset), h.entryCount, h.previewWidth,
                 h.previewHeight);
    for (uint32_t i = 0; i < f.streamedEntries; ++i)
      printEntryJson(o, i == 0,
                     TileDirEntry::read(f.streamed.data() + kStreamedHeaderSize + size_t{i} * TileDirEntry::kSize));
    std::fputs("]}", o);
  } else {
    std::fputs("null", o);
  }
  std::fputs(", \"problems\": [", o);
  for (size_t i = 0; i < f.problems.size(); ++i)
    std::fprintf(o, "%s%s", i ? ", " : "", jsonString(f.problems[i]).c_str());
  std::fputs("]}\n", o);
}

}  // namespace

int info(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, kAllowJson, &a);
  if (why.empty() && a.files.size() != 1) why = "info takes one file name";
  if (!why.empty()) return usage(c, why);
  const std::string& name = a.files[0];
  std::vector<uint8_t> data;
  if (name == "-") {
    if (Status s = readStandardInput(&data); !s.ok()) return fail(c, fileMessage("standard input", s));
  } else if (Status s = readWholeFile(name, &data); !s.ok()) {
    return fail(c, fileMessage(name, s));
  }
  Findings f;
  if (!examine(data, f)) return fail(c, "'" + name + "': not a compressed file, stream or streamed file");
  if (a.json) {
    printJson(c.out, name, f);
  } else {
    printText(c.out, f);
  }
  if (f.problems.empty()) return kOk;
  std::string all;
  for (const auto& p : f.problems) all += (all.empty() ? "" : "; ") + p;
  return fail(c, "'" + name + "': " + all);
}

int preview(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, 0, &a);
  if (why.empty() && a.files.size() != 2) why = "preview takes a compressed file and a picture file name";
  if (!why.empty()) return usage(c, why);
  const std::string src = a.files[0], dst = a.files[1];
  const auto format = pictureFormatOf(dst);
  if (!format) return usage(c, "preview writes .bmp, .png, .pgm or .ppm files, not '" + dst + "'");
  if (const std::string same = sameFileReason(src, dst); !same.empty()) return fail(c, same);
  const Library library(c.threads, nullptr);
  if (library.get() == nullptr) return fail(c, "out of memory");
  vexlor_preview p{};
  if (vexlor_read_preview(library.get(), src.c_str(), &p) != VEXLOR_OK) return fail(c, library.lastError());
  Picture picture{p.width, p.height, p.bands, {}};
  picture.pixels.assign(p.pixels, p.pixels + size_t{p.width} * p.height * p.bands);
  vexlor_free(p.pixels);
  std::vector<uint8_t> file;
  if (Status s = encodePicture(picture, *format, &file); !s.ok()) return fail(c, fileMessage(dst, s));
  if (Status w = writeFileAtomically(dst, file); !w.ok()) return fail(c, fileMessage(dst, w));
  return kOk;
}

}  // namespace vexlor::cli
