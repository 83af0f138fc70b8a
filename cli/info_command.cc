// info and preview: what a compressed file, stream or streamed file holds, and the preview
// stored with large streamed images, both read through libvexlor.
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "cli/context.h"
#include "cli/image_kinds.h"
#include "cli/library.h"
#include "cli/outputs.h"
#include "cli/picture_files.h"

namespace vexlor::cli {
namespace {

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

// Any value other than the three listed, VEXLOR_INSPECTED_NONE included, prints as "none".
const char* kindWord(vexlor_inspected_kind kind) {
  switch (kind) {
    case VEXLOR_INSPECTED_STREAM: return "stream";
    case VEXLOR_INSPECTED_COMPRESSED_FILE: return "compressed-file";
    case VEXLOR_INSPECTED_STREAMED_FILE: return "streamed-file";
    default: break;
  }
  return "none";
}

// "BMP", ..., "TIFF (streamed)", "GeoTIFF (streamed)"; empty when no header names a format.
std::string formatName(const vexlor_inspection& i) {
  if (i.format == VEXLOR_FORMAT_UNKNOWN) return {};
  if (!i.streamed) return kindName(i.format);
  // georeferenced is consulted only for streamed files; a streamed georeferenced TIFF prints
  // "GeoTIFF (streamed)", a compressed BMP just "BMP".
  return std::string(i.georeferenced ? "GeoTIFF" : kindName(i.format)) + " (streamed)";
}

// Everything info found in one file.
struct Findings {
  // Value-initialised, so every has_* flag starts false; info sets struct_size before handing it
  // to vexlor_inspect.
  vexlor_inspection found{};
  std::vector<vexlor_tile_entry> entries;  // of the stream or of the streamed file
};

// Field widths match the header line printed by printEntriesText, so columns line up under their
// titles.
void printEntryText(std::FILE* o, const char* indent, const vexlor_tile_entry& e) {
  std::fprintf(o, "%s%6u %5u %6u %6u %6u %6u %6u %4u %10u %10u\n", indent, e.index, e.tile_row, e.column, e.x, e.y,
               e.width, e.height, e.bits_per_pixel, e.offset, e.size);
}

// The header row is printed even when entries is empty, giving a titled but empty table.
void printEntriesText(std::FILE* o, const char* indent, const Findings& f) {
  std::fprintf(o, "%s%6s %5s %6s %6s %6s %6s %6s %4s %10s %10s\n", indent, "index", "row", "column", "x", "y",
               "width", "height", "bpp", "offset", "size");
  for (const vexlor_tile_entry& e : f.entries) printEntryText(o, indent, e);
}

// Writes only the objects with ", " between them; the caller supplies the surrounding brackets, so
// no entries gives "[]".
void printEntriesJson(std::FILE* o, const Findings& f) {
  bool first = true;
  for (const vexlor_tile_entry& e : f.entries) {
    std::fprintf(o,
                 "%s{\"index\": %u, \"tileRow\": %u, \"column\": %u, \"x\": %u, \"y\": %u, \"tileWidth\": %u, "
                 "\"tileHeight\": %u, \"bitsPerPixel\": %u, \"offset\": %u, \"size\": %u}",
                 first ? "" : ", ", e.index, e.tile_row, e.column, e.x, e.y, e.width, e.height, e.bits_per_pixel,
                 e.offset, e.size);
    first = false;
  }
}

// Prints only the sections whose has_* flag is set; a missing format reads "unknown" here, whereas
// the JSON form gives null.
void printText(std::FILE* o, const Findings& f) {
  const vexlor_inspection& i = f.found;
  std::string format = formatName(i);
  if (format.empty()) format = "unknown";
  if (i.has_file_header) {
    const vexlor_file_header& h = i.file_header;
    std::fprintf(o,
                 "compressed file: %s source (format word 0x%04X), header %u bytes, file %u bytes, side data %u "
                 "bytes, raw size %u bytes, %u x %u\n",
                 format.c_str(), h.source_format, h.header_size, h.file_size, h.side_data_size, h.raw_size, h.width,
                 h.height);
  }
  // Stream and streamed-file lines are indented two spaces when they sit inside a compressed file,
  // so the nesting shows in the text.
  const char* indent = i.has_file_header ? "  " : "";
  if (i.has_stream) {
    const vexlor_stream_header& h = i.stream;
    std::fprintf(o, "%sstream: %u x %u, %s (%u band%s), %s\n", indent, h.width, h.height,
                 h.colour ? "colour" : "grey", h.bands, h.bands == 1 ? "" : "s", h.lossy ? "lossy" : "lossless");
    // Plural endings follow the counts: 1 row gives "row", 3 entries gives "entries".
    std::fprintf(o, "%stiles: %u row%s x %u entr%s per row = %u entr%s; pixel count %llu\n", indent, h.tile_rows,
                 h.tile_rows == 1 ? "" : "s", h.entries_per_row, h.entries_per_row == 1 ? "y" : "ies", h.entry_count,
                 h.entry_count == 1 ? "y" : "ies", static_cast<unsigned long long>(h.pixel_count));
    std::fprintf(o, "%slength: %llu bytes (directory says %llu)\n", indent, static_cast<unsigned long long>(h.length),
                 static_cast<unsigned long long>(h.directory_length));
    printEntriesText(o, indent, f);
  }
  if (i.has_streamed) {
    const vexlor_streamed_header& h = i.streamed_file;
    std::fprintf(o, "%sstreamed file: %s source, %u x %u, %u bits per pixel, %u band%s, %s %g\n", indent,
                 format.c_str(), h.width, h.height, h.bits_per_pixel, h.bands, h.bands == 1 ? "" : "s",
                 h.by_quality ? "quality" : "ratio", static_cast<double>(h.rate_value));
    std::fprintf(o, "%stiles: nominal %u x %u, remainders %u and %u, %u entries\n", indent, h.nominal_tile_width,
                 h.nominal_tile_height, h.width_remainder, h.height_remainder, h.entry_count);
    std::fprintf(o, "%sheader block: %u bytes at %u; preview: %s%u x %u\n", indent, h.header_block_length,
                 h.header_block_offset, h.has_preview ? "" : "none, ", h.preview_width, h.preview_height);
    // The same f.entries list is printed under whichever of the stream or streamed-file sections
    // is present.
    printEntriesText(o, indent, f);
  }
}

// One object of the same shape for every kind of file (documented in vexlor(1)).
void printJson(std::FILE* o, const std::string& name, const Findings& f, const std::vector<std::string>& problems) {
  // Every key is always written, with null for an absent part, so readers can rely on one shape;
  // "format" is null when formatName returns empty.
  const vexlor_inspection& i = f.found;
  const std::string format = formatName(i);
  std::fprintf(o, "{\"file\": %s, \"kind\": \"%s\", \"format\": %s, \"header\": ", jsonString(name).c_str(),
               kindWord(i.kind), format.empty() ? "null" : jsonString(format).c_str());
  if (i.has_file_header) {
    const vexlor_file_header& h = i.file_header;
    std::fprintf(o,
                 "{\"marker\": %u, \"sourceFormat\": %u, \"headerSize\": %u, \"fileSize\": %u, \"sideDataSize\": %u, "
                 "\"rawSize\": %u, \"width\": %u, \"height\": %u}",
                 h.marker, h.source_format, h.header_size, h.file_size, h.side_data_size, h.raw_size, h.width,
                 h.height);
  } else {
    std::fputs("null", o);
  }
  std::fputs(", \"stream\": ", o);
  if (i.has_stream) {
    const vexlor_stream_header& h = i.stream;
    std::fprintf(o,
                 "{\"height\": %u, \"width\": %u, \"bands\": %u, \"colour\": %s, \"lossy\": %s, \"tileRows\": %u, "
                 "\"entriesPerRow\": %u, \"pixelCount\": %llu, \"entryCount\": %u, \"length\": %llu, "
                 "\"directoryLength\": %llu, \"entries\": [",
                 h.height, h.width, h.bands, jsonBool(h.colour != 0), jsonBool(h.lossy != 0), h.tile_rows,
                 h.entries_per_row, static_cast<unsigned long long>(h.pixel_count), h.entry_count,
                 static_cast<unsigned long long>(h.length), static_cast<unsigned long long>(h.directory_length));
    printEntriesJson(o, f);
    std::fputs("]}", o);
  } else {
    std::fputs("null", o);
  }
  std::fputs(", \"streamed\": ", o);
  if (i.has_streamed) {
    const vexlor_streamed_header& h = i.streamed_file;
    std::fprintf(o,
                 "{\"sourceKind\": %u, \"height\": %u, \"width\": %u, \"bands\": %u, \"bitsPerPixel\": %u, "
                 "\"rateValue\": %g, \"byQuality\": %s, \"hasPreview\": %s, \"nominalTileWidth\": %u, "
                 "\"nominalTileHeight\": %u, \"widthRemainder\": %u, \"heightRemainder\": %u, \"dataOffset\": %u, "
                 "\"dirSize\": %u, \"headerBlockOffset\": %u, \"headerBlockLength\": %u, \"endOffset\": %lld, "
                 "\"entryCount\": %u, \"previewWidth\": %u, \"previewHeight\": %u, \"entries\": [",
                 h.source_kind, h.height, h.width, h.bands, h.bits_per_pixel, static_cast<double>(h.rate_value),
                 jsonBool(h.by_quality != 0), jsonBool(h.has_preview != 0), h.nominal_tile_width,
                 h.nominal_tile_height, h.width_remainder, h.height_remainder, h.data_offset, h.directory_size,
                 h.header_block_offset, h.header_block_length, static_cast<long long>(h.end_offset), h.entry_count,
                 h.preview_width, h.preview_height);
    printEntriesJson(o, f);
    std::fputs("]}", o);
  } else {
    std::fputs("null", o);
  }
  // Problems are written even on success, as an empty array when vexlor_inspect reported no
  // faults.
  std::fputs(", \"problems\": [", o);
  for (size_t k = 0; k < problems.size(); ++k)
    std::fprintf(o, "%s%s", k ? ", " : "", jsonString(problems[k]).c_str());
  std::fputs("]}\n", o);
}

// The faults vexlor_inspect reports, one message with "; " between them.
std::vector<std::string> splitFaults(const std::string& all) {
  std::vector<std::string> out;
  if (all.empty()) return out;
  // Splits on each "; ": "a; b" gives ["a", "b"], a trailing "; " adds an empty last item, and an
  // empty input gives no items.
  for (size_t at = 0;;) {
    const size_t next = all.find("; ", at);
    out.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 2;
  }
}

}  // namespace

// Reads one file (or standard input for "-"), inspects it, fetches its tile directory, prints text
// or JSON, and exits with failure when inspection reported faults, even after printing what was
// found.
int info(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, kAllowJson, &a);
  // The count check runs only when parsing succeeded, so a parse error's message is the one shown.
  if (why.empty() && a.files.size() != 1) why = "info takes one file name";
  if (!why.empty()) return usage(c, why);
  const std::string& name = a.files[0];
  std::vector<uint8_t> data;
  if (name == "-") {
    if (Status s = readStandardInput(&data); !s.ok()) return fail(c, fileMessage("standard input", s));
  } else if (Status s = readWholeFile(name, &data); !s.ok()) {
    return fail(c, fileMessage(name, s));
  }
  const Library library(c.threads, nullptr);
  if (library.get() == nullptr) return fail(c, "out of memory");
  Findings f;
  // struct_size tells the library how large the caller's struct is; it must be set before
  // vexlor_inspect.
  f.found.struct_size = sizeof f.found;
  const uint8_t* bytes = data.data();
  const vexlor_status inspected = vexlor_inspect(library.get(), bytes, data.size(), &f.found);
  // lastError is read only on failure, so faults is empty exactly when vexlor_inspect returned
  // VEXLOR_OK.
  const std::string faults = inspected == VEXLOR_OK ? std::string() : library.lastError();
  // With nothing recognised there is nothing to print, so the faults alone are reported.
  if (f.found.kind == VEXLOR_INSPECTED_NONE) return fail(c, "'" + name + "': " + faults);
  size_t count = 0;
  // The first call passes no buffer and zero capacity to learn the count; only
  // VEXLOR_ERROR_BUFFER_TOO_SMALL leads to the second call, and any other status leaves entries
  // empty without a report.
  if (vexlor_inspect_directory(library.get(), bytes, data.size(), nullptr, 0, &count) == VEXLOR_ERROR_BUFFER_TOO_SMALL) {
    f.entries.resize(count);
    // The second call fills the sized vector and may lower count; a failure here stops the command
    // before anything is printed.
    if (vexlor_inspect_directory(library.get(), bytes, data.size(), f.entries.data(), count, &count) != VEXLOR_OK)
      return fail(c, "'" + name + "': " + library.lastError());
  }
  if (a.json) {
    printJson(c.out, name, f, splitFaults(faults));
  } else {
    printText(c.out, f);
  }
  // Output has already been written, so a file with faults still shows its findings before the
  // non-zero exit.
  if (inspected == VEXLOR_OK) return kOk;
  return fail(c, "'" + name + "': " + faults);
}

// Checks the destination's picture format and the same-file rule before touching the library, then
// reads the preview, encodes it and writes it atomically.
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
  // The byte count is computed in size_t: width × height × bands, e.g. 4000 × 3000 × 3 =
  // 36,000,000 bytes copied out of the library's buffer.
  picture.pixels.assign(p.pixels, p.pixels + size_t{p.width} * p.height * p.bands);
  // The pixels were copied first, so the library's buffer can be given back right away, before
  // encoding can fail and return.
  vexlor_free(p.pixels);
  std::vector<uint8_t> file;
  if (Status s = encodePicture(picture, *format, &file); !s.ok()) return fail(c, fileMessage(dst, s));
  if (Status w = writeFileAtomically(dst, file); !w.ok()) return fail(c, fileMessage(dst, w));
  return kOk;
}

}  // namespace vexlor::cli
