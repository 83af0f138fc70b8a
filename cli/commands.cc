// Subcommands of the command-line host: memory compression and decompression of raw images
// through the control, the control module's registration and about box, and a readable (or
// JSON) dump of a stream's or compressed file's headers and directory.
#include "cli/commands.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/limits.h"
#include "base/report.h"
#include "base/worker_pool.h"
#include "cli/control_host.h"
#include "codec/stream_format.h"
#include "codec/streamed_file.h"
#include "codec/window_decoder.h"
#include "codec/window_file.h"
#include "control/vexlor_ids.h"

#ifndef VEXLOR_VERSION
#define VEXLOR_VERSION "0.0.0"
#endif

namespace vexlor::cli {
namespace {

constexpr uint16_t kSourceFormatTiff = 0x4949;

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

constexpr const char* kUsageText =
    "usage:\n"
    "  vexlor mem-compress --width W --height H --bands B (--quality Q | --ratio R) RAW DST\n"
    "  vexlor mem-decompress --width W --height H --bands B STREAM RAW\n"
    "  vexlor compress (--quality Q | --ratio R) SRC DST\n"
    "  vexlor decompress [--window X,Y,W,H] SRC DST\n"
    "  vexlor preview FILE OUT.bmp\n"
    "  vexlor info [--json] FILE\n"
    "  vexlor register | unregister | about\n"
    "  vexlor --help | --version\n"
    "\n"
    "Every command but info reaches the codec through the control module; --module PATH, given\n"
    "anywhere, names it (default: ../lib/vexlor/Vexlor.so from the program's folder). register and\n"
    "unregister run the module's self-registration. --threads N, given to compress, decompress,\n"
    "mem-compress or mem-decompress, codes the tiles on N threads (default: VEXLOR_THREADS, else\n"
    "every processor the program may use); the output is the same for every N.\n"
    "\n"
    "compress takes a BMP, GIF, PCX, JPEG or TIFF/GeoTIFF image (known by the last three letters\n"
    "of its name; TIFF images of any size are streamed) and writes a compressed file; decompress\n"
    "writes the image back in its source's format, whatever DST is called; with --window only the\n"
    "W x H pixels from column X and row Y (from the top left), read from the tiles under them\n"
    "(georeferenced TIFF images keep their georeferencing, moved to the window). preview writes the\n"
    "small preview stored with large TIFF images as a BMP file.\n"
    "\n"
    "RAW holds H rows of ((W + 3) / 4 * 4) * B bytes, first row first; B is 1 (grey) or 3\n"
    "(colour, blue-green-red). Q is a quality from 0 to 10 (10 is lossless), R a compression\n"
    "ratio of at least 1 (1 is lossless).\n";

struct Context {
  std::FILE* out;
  std::FILE* err;
  std::string modulePath;
};

int usage(const Context& c, const std::string& why) {
  if (!why.empty()) std::fprintf(c.err, "vexlor: %s\n", why.c_str());
  std::fputs(kUsageText, c.err);
  return kUsage;
}

int fail(const Context& c, const std::string& why) {
  std::fprintf(c.err, "vexlor: %s\n", why.c_str());
  return kFailed;
}

std::optional<uint32_t> parseCount(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<float> parseFloat(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text.c_str(), &end);  // the request travels as a 32-bit float
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Options shared by the two memory subcommands.
struct MemArgs {
  std::optional<uint32_t> width, height, bands;
  std::optional<float> quality, ratio;
  std::vector<std::string> files;
};

// Returns an empty string on success, else what is wrong with the arguments.
std::string parseMemArgs(int argc, char** argv, int first, bool allowRate, MemArgs* a) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)name;
      return std::string(argv[++i]);
    };
    if (arg == "--width" || arg == "--height" || arg == "--bands") {
      const auto v = value(arg.c_str());
      if (!v) return arg + " needs a value";
      const auto n = parseCount(*v);
      if (!n) return arg + " must be a positive whole number, not '" + *v + "'";
      (arg == "--width" ? a->width : arg == "--height" ? a->height : a->bands) = *n;
    } else if (allowRate && (arg == "--quality" || arg == "--ratio")) {
      const auto v = value(arg.c_str());
      if (!v) return arg + " needs a value";
      const auto f = parseFloat(*v);
      if (!f) return arg + " must be a number, not '" + *v + "'";
      (arg == "--quality" ? a->quality : a->ratio) = *f;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else {
      a->files.push_back(arg);
    }
  }
  if (!a->width || !a->height || !a->bands) return "--width, --height and --bands are required";
  if (*a->bands != 1 && *a->bands != 3) return "--bands must be 1 (grey) or 3 (colour)";
  if (a->files.size() != 2) return "expected two file names";
  if (allowRate) {
    if (a->quality.has_value() == a->ratio.has_value()) return "give exactly one of --quality and --ratio";
    if (a->quality && (*a->quality < 0 || *a->quality > 10)) return "--quality must lie between 0 and 10";
    if (a->ratio && *a->ratio < 1) return "--ratio must be at least 1";
  }
  return {};
}

// Size in bytes of a raw image whose rows are padded to a multiple of 4 pixels.
std::optional<size_t> rawSize(uint32_t width, uint32_t height, uint32_t bands) {
  const uint64_t padded = (uint64_t{width} + 3) / 4 * 4;
  if (padded > 0xFFFFFFFFu || !kDefaultLimits.fits(padded, height, bands)) return std::nullopt;
  return static_cast<size_t>(padded * height * bands);
}

std::string statusText(const Status& s) { return s.message(); }

std::string hresultText(ole::HResult h) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(h));
  return std::string(ole::describe(h)) + " (" + code + ")";
}

// Loads the module and creates the control; on failure says why on err.
bool openControl(const Context& c, ControlHost* host) {
  std::string why;
  if (host->open(c.modulePath, &why)) return true;
  fail(c, "cannot load the control: " + why);
  return false;
}

int memCompress(const Context& c, int argc, char** argv) {
  MemArgs a;
  if (const std::string why = parseMemArgs(argc, argv, 2, true, &a); !why.empty()) return usage(c, why);
  const auto size = rawSize(*a.width, *a.height, *a.bands);
  if (!size) return fail(c, "image size out of range");
  std::vector<uint8_t> raw;
  if (Status s = readWholeFile(a.files[0], &raw); !s.ok()) return fail(c, a.files[0] + ": " + statusText(s));
  if (raw.size() != *size)
    return fail(c, a.files[0] + ": holds " + std::to_string(raw.size()) + " bytes, but a " +
                       std::to_string(*a.width) + " x " + std::to_string(*a.height) + " image with " +
                       std::to_string(*a.bands) + " band(s) takes " + std::to_string(*size));
  ControlHost control;
  if (!openControl(c, &control)) return kFailed;
  // A stream is rarely larger than its source; leave room for incompressible data. The buffer
  // is left uninitialised so that only the pages the stream fills take memory.
  const size_t capacity = *size * 2 + (size_t{1} << 20);
  const auto stream = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  const bool byQuality = a.quality.has_value();
  const ole::Variant args[] = {
      ole::Variant::constBuffer(raw),
      ole::Variant::int32(static_cast<int32_t>(*a.height)),
      ole::Variant::int32(static_cast<int32_t>(*a.width)),
      ole::Variant::int32(static_cast<int32_t>(*a.bands)),
      ole::Variant::buffer(std::span<uint8_t>(stream.get(), capacity)),
      ole::Variant::float32(byQuality ? *a.quality : *a.ratio),
  };
  ole::Variant result;
  const ole::HResult h =
      control.invoke(byQuality ? dispid::kMemCompressByQuality : dispid::kMemCompressByRatio, args, &result);
  if (ole::failed(h)) return fail(c, "compression failed: " + hresultText(h));
  const int32_t streamSize = result.toInt32().value_or(0);
  if (streamSize <= 0) return fail(c, "compression failed");
  if (Status w = writeFileAtomically(a.files[1], std::span<const uint8_t>(stream.get(), size_t(streamSize))); !w.ok())
    return fail(c, a.files[1] + ": " + statusText(w));
  return kOk;
}

int memDecompress(const Context& c, int argc, char** argv) {
  MemArgs a;
  if (const std::string why = parseMemArgs(argc, argv, 2, false, &a); !why.empty()) return usage(c, why);
  const auto size = rawSize(*a.width, *a.height, *a.bands);
  if (!size) return fail(c, "image size out of range");
  std::vector<uint8_t> stream;
  if (Status s = readWholeFile(a.files[0], &stream); !s.ok()) return fail(c, a.files[0] + ": " + statusText(s));
  StreamLayout layout;
  if (Status s = readStreamLayout(stream, &layout); !s.ok()) return fail(c, a.files[0] + ": corrupt stream: " + statusText(s));
  const StreamHeader& h = layout.header;
  const uint32_t codedWidth = (*a.width + 3) / 4 * 4;
  const uint32_t streamBands = h.colour ? 3 : 1;
  if (h.width != codedWidth || h.height != *a.height || streamBands != *a.bands)
    return fail(c, a.files[0] + ": the stream holds a " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                       " image with " + std::to_string(streamBands) + " band(s), which does not fit the sizes given");
  ControlHost control;
  if (!openControl(c, &control)) return kFailed;
  std::vector<uint8_t> raw(*size);
  const ole::Variant args[] = {ole::Variant::constBuffer(stream), ole::Variant::buffer(raw),
                               ole::Variant::int32(static_cast<int32_t>(*a.height)),
                               ole::Variant::int32(static_cast<int32_t>(codedWidth))};
  ole::Variant result;
  const ole::HResult called = control.invoke(dispid::kMemDeCompress, args, &result);
  if (ole::failed(called)) return fail(c, "decompression failed: " + hresultText(called));
  if (!result.toBool().value_or(false)) return fail(c, a.files[0] + ": corrupt stream: decompression failed");
  if (Status w = writeFileAtomically(a.files[1], raw); !w.ok()) return fail(c, a.files[1] + ": " + statusText(w));
  return kOk;
}

// ---- file methods --------------------------------------------------------------------------

// What the control says during a file method: kept to be told on one line if the method fails,
// and a progress bar for streamed images when standard error is a terminal.
class CliReporter final : public Reporter {
 public:
  explicit CliReporter(std::FILE* err) : err_(err), bar_(isatty(fileno(err)) != 0) {}
  ~CliReporter() override { endBar(); }

  void messageBox(std::string_view text, std::string_view caption) override {
    said_.emplace_back(caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text));
  }
  // Warnings do not wait for a failure: the method goes on and succeeds.
  void warning(std::string_view text) override {
    endBar();
    std::fprintf(err_, "vexlor: warning: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void print(std::string_view text) override {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) said_.push_back(line);
  }
  void progress(uint64_t done, uint64_t total) override {
    // Only worth drawing for runs of several tile rows.
    if (!bar_ || total < 4) return;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(done * kWidth / total);
    std::fprintf(err_, "\r[%.*s%*s] %3d%% (%llu/%llu tile rows)", filled, "########################################",
                 kWidth - filled, "", static_cast<int>(done * 100 / total), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    std::fflush(err_);
    drawn_ = true;
    if (done == total) endBar();
  }

  // Everything said so far, on one line.
  std::string joined() const {
    std::string out;
    for (const auto& s : said_) out += (out.empty() ? "" : "; ") + s;
    return out;
  }
  void endBar() {
    if (drawn_) std::fputc('\n', err_);
    drawn_ = false;
  }

 private:
  std::FILE* err_;
  bool bar_;
  bool drawn_ = false;
  std::vector<std::string> said_;
};

int fileMethod(const Context& c, const std::string& what, ole::DispId id, std::span<const ole::Variant> args) {
  ControlHost control;
  if (!openControl(c, &control)) return kFailed;
  CliReporter reporter(c.err);
  control.object()->setReporter(&reporter);
  ole::Variant result;
  const ole::HResult h = control.invoke(id, args, &result);
  control.object()->setReporter(nullptr);
  reporter.endBar();
  if (ole::failed(h)) return fail(c, what + " failed: " + hresultText(h));
  if (result.toInt32().value_or(0) != 1) {
    const std::string said = reporter.joined();
    return fail(c, what + " failed" + (said.empty() ? std::string() : ": " + said));
  }
  return kOk;
}

int compressFile(const Context& c, int argc, char** argv) {
  std::optional<float> quality, ratio;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quality" || arg == "--ratio") {
      if (i + 1 >= argc) return usage(c, arg + " needs a value");
      const std::string text = argv[++i];
      const auto f = parseFloat(text);
      if (!f) return usage(c, arg + " must be a number, not '" + text + "'");
      (arg == "--quality" ? quality : ratio) = *f;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(c, "unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (quality.has_value() == ratio.has_value()) return usage(c, "give exactly one of --quality and --ratio");
  if (quality && (*quality < 0 || *quality > 10)) return usage(c, "--quality must lie between 0 and 10");
  if (ratio && *ratio < 1) return usage(c, "--ratio must be at least 1");
  if (files.size() != 2) return usage(c, "compress takes a source and a destination");
  const ole::Variant args[] = {ole::Variant::string(files[0]), ole::Variant::string(files[1]),
                               ole::Variant::float32(quality ? *quality : *ratio)};
  return fileMethod(c, "compression", quality ? dispid::kImgCompressByQuality : dispid::kImgCompressByRatio, args);
}

// X,Y,W,H: the window's left column and top row, and its width and height (not 0).
std::optional<PictureWindow> parseWindow(std::string_view text) {
  std::array<uint32_t, 4> v{};
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t comma = i + 1 < v.size() ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, comma);
    if (part.empty() || part.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char ch : part) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (n > 0xFFFFFFFFu || (i >= 2 && n == 0)) return std::nullopt;
    v[i] = static_cast<uint32_t>(n);
    text = comma < text.size() ? text.substr(comma + 1) : std::string_view();
  }
  return PictureWindow{v[0], v[1], v[2], v[3]};
}

// A window decodes only the tiles under it, straight from the file: the control's methods
// know nothing of windows.
int decompressWindow(const Context& c, const PictureWindow& w, const std::string& src, const std::string& dst) {
  WindowDecoder decoder;
  Status s = decoder.open(src);
  if (!s.ok()) return fail(c, "decompression failed: " + std::string(s.message()));
  const CompressedImageInfo& info = decoder.info();
  if (uint64_t{w.x} + w.width > info.sourceWidth || uint64_t{w.y} + w.height > info.height)
    return fail(c, "the window " + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) +
                       "," + std::to_string(w.height) + " reaches past the edge of the " +
                       std::to_string(info.sourceWidth) + " x " + std::to_string(info.height) + " image");
  CliReporter reporter(c.err);
  s = decompressWindowToFile(decoder, w, dst, reporter);
  if (!s.ok()) return fail(c, "decompression failed: " + std::string(s.message()));
  return kOk;
}

int decompressFile(const Context& c, int argc, char** argv) {
  std::vector<std::string> files;
  std::optional<PictureWindow> window;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window") {
      if (i + 1 >= argc) return usage(c, "--window needs X,Y,W,H");
      const std::string text = argv[++i];
      window = parseWindow(text);
      if (!window) return usage(c, "--window must be X,Y,W,H (W and H above 0), not '" + text + "'");
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return usage(c, "unknown option '" + arg + "'");
    files.push_back(arg);
  }
  if (files.size() != 2) return usage(c, "decompress takes a compressed file and a destination");
  if (window) return decompressWindow(c, *window, files[0], files[1]);
  const ole::Variant args[] = {ole::Variant::string(files[0]), ole::Variant::string(files[1])};
  return fileMethod(c, "decompression", dispid::kImgDeCompress, args);
}

// The streamed file inside a compressed file of the TIFF form, or a bare streamed file.
std::optional<size_t> streamedStart(std::span<const uint8_t> bytes) {
  if (bytes.size() >= kStreamedHeaderSize && loadU16Le(bytes.data()) == kStreamedMagic) return 0;
  if (bytes.size() >= CompressedFileHeader::kSize + kStreamedHeaderSize &&
      loadU16Le(bytes.data()) == kCompressedFileMarker && loadU16Le(bytes.data() + 2) == kSourceFormatTiff &&
      loadU16Le(bytes.data() + CompressedFileHeader::kSize) == kStreamedMagic)
    return CompressedFileHeader::kSize;
  return std::nullopt;
}

int preview(const Context& c, int argc, char** argv) {
  if (argc != 4) return usage(c, "preview takes a compressed file and a BMP file name");
  const std::string src = argv[2], dst = argv[3];
  std::vector<uint8_t> data;
  if (Status s = readWholeFile(src, &data); !s.ok()) return fail(c, src + ": " + statusText(s));
  const auto start = streamedStart(data);
  if (!start) return fail(c, src + ": not a compressed file of a streamed (TIFF) image");
  const std::span<const uint8_t> streamed = std::span<const uint8_t>(data).subspan(*start);
  StreamedPreview p;
  if (Status s = readStreamedPreview(streamed, &p); !s.ok()) return fail(c, src + ": " + statusText(s));
  // The preview's rows come in the source's own order: top first for TIFF, bottom first for BMP.
  const bool topFirst = StreamedFileHeader::read(streamed.data()).sourceKind != 19778;
  const uint32_t bits = p.bytesPerPixel * 8;
  const uint32_t stride = (p.width * bits + 31) / 32 * 4;
  const uint32_t palette = bits == 8 ? 1024 : 0;
  const uint32_t offset = 54 + palette;
  std::vector<uint8_t> bmp(offset + size_t{stride} * p.height, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  storeU32Le(&bmp[2], static_cast<uint32_t>(bmp.size()));
  storeU32Le(&bmp[10], offset);
  storeU32Le(&bmp[14], 40);
  storeU32Le(&bmp[18], p.width);
  storeU32Le(&bmp[22], p.height);
  storeU16Le(&bmp[26], 1);
  storeU16Le(&bmp[28], static_cast<uint16_t>(bits));
  storeU32Le(&bmp[34], stride * p.height);
  if (palette)
    for (uint32_t i = 0; i < 256; ++i) bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<uint8_t>(i);
  const size_t rowBytes = size_t{p.width} * p.bytesPerPixel;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint32_t from = topFirst ? p.height - 1 - y : y;  // BMP rows are stored bottom-up
    std::copy_n(p.pixels.begin() + static_cast<ptrdiff_t>(from * rowBytes), rowBytes,
                bmp.begin() + static_cast<ptrdiff_t>(offset + size_t{y} * stride));
  }
  if (Status w = writeFileAtomically(dst, bmp); !w.ok()) return fail(c, dst + ": " + statusText(w));
  return kOk;
}

// ---- info ---------------------------------------------------------------------------------

void printStreamText(std::FILE* o, std::span<const uint8_t> stream, const StreamLayout& l, const char* indent) {
  const StreamHeader& h = l.header;
  std::fprintf(o, "%sstream: %u x %u, %s (%u band%s), %s\n", indent, h.width, h.height, h.colour ? "colour" : "grey",
               h.bands, h.bands == 1 ? "" : "s", h.lossy ? "lossy" : "lossless");
  std::fprintf(o, "%stiles: %u row%s x %u entr%s per row = %u entr%s; pixel count %llu\n", indent, h.tileRows,
               h.tileRows == 1 ? "" : "s", h.entriesPerRow, h.entriesPerRow == 1 ? "y" : "ies", h.entryCount,
               h.entryCount == 1 ? "y" : "ies", static_cast<unsigned long long>(h.pixelCount));
  std::fprintf(o, "%slength: %zu bytes (directory says %zu)\n", indent, stream.size(), l.streamLength);
  std::fprintf(o, "%s%6s %5s %6s %6s %6s %6s %6s %4s %10s %10s\n", indent, "index", "row", "column", "x", "y", "width",
               "height", "bpp", "offset", "size");
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const TileDirEntry e = directoryEntry(stream, i);
    std::fprintf(o, "%s%6u %5u %6u %6u %6u %6u %6u %4u %10u %10u\n", indent, e.index, e.tileRow, e.column, e.x, e.y,
                 e.tileWidth, e.tileHeight, e.bitsPerPixel, e.offset, e.size);
  }
}

void printStreamJson(std::FILE* o, std::span<const uint8_t> stream, const StreamLayout& l) {
  const StreamHeader& h = l.header;
  std::fprintf(o,
               "{\"height\": %u, \"width\": %u, \"bands\": %u, \"colour\": %u, \"lossy\": %u, \"tileRows\": %u, "
               "\"entriesPerRow\": %u, \"pixelCount\": %llu, \"entryCount\": %u, \"length\": %zu, \"entries\": [",
               h.height, h.width, h.bands, h.colour, h.lossy, h.tileRows, h.entriesPerRow,
               static_cast<unsigned long long>(h.pixelCount), h.entryCount, stream.size());
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const TileDirEntry e = directoryEntry(stream, i);
    std::fprintf(o,
                 "%s{\"index\": %u, \"tileRow\": %u, \"column\": %u, \"x\": %u, \"y\": %u, \"tileWidth\": %u, "
                 "\"tileHeight\": %u, \"bitsPerPixel\": %u, \"offset\": %u, \"size\": %u}",
                 i ? ", " : "", e.index, e.tileRow, e.column, e.x, e.y, e.tileWidth, e.tileHeight, e.bitsPerPixel,
                 e.offset, e.size);
  }
  std::fprintf(o, "]}");
}

// The streamed file's header and directory, checked only as far as printing needs.
int infoStreamed(const Context& c, std::span<const uint8_t> bytes, size_t start, bool json, const std::string& name) {
  const std::span<const uint8_t> f = bytes.subspan(start);
  const StreamedFileHeader h = StreamedFileHeader::read(f.data());
  const uint64_t dirEnd = kStreamedHeaderSize + uint64_t{TileDirEntry::kSize} * h.entryCount;
  if (dirEnd > f.size()) return fail(c, name + ": directory runs past the end of the file");
  const char* kind = h.sourceKind == 19778 ? "BMP" : h.sourceKind == 42 ? "TIFF" : h.sourceKind == 129 ? "GeoTIFF" : "?";
  if (json) {
    std::fprintf(c.out,
                 "{\"kind\": \"%s\", \"streamed\": {\"sourceKind\": %u, \"height\": %u, \"width\": %u, "
                 "\"bands\": %u, \"bitsPerPixel\": %u, \"rateValue\": %g, \"byQuality\": %u, \"hasPreview\": %u, "
                 "\"nominalTileWidth\": %u, \"nominalTileHeight\": %u, \"widthRemainder\": %u, "
                 "\"heightRemainder\": %u, \"dataOffset\": %u, \"dirSize\": %u, \"headerBlockOffset\": %u, "
                 "\"headerBlockLength\": %u, \"endOffset\": %lld, \"entryCount\": %u, \"previewWidth\": %u, "
                 "\"previewHeight\": %u, \"entries\": [",
                 start ? "compressed-file-tiff" : "streamed", h.sourceKind, h.height, h.width, h.bands,
                 h.bitsPerPixel, static_cast<double>(h.rateValue), h.byQuality, h.hasPreview, h.nominalTileWidth,
                 h.nominalTileHeight, h.widthRemainder, h.heightRemainder, h.dataOffset, h.dirSize,
                 h.headerBlockOffset, h.headerBlockLength, static_cast<long long>(h.endOffset), h.entryCount,
                 h.previewWidth, h.previewHeight);
  } else {
    if (start) std::fprintf(c.out, "compressed file of a TIFF image: 24 header bytes, then the streamed file\n");
    std::fprintf(c.out, "streamed file: %s source, %u x %u, %u bits per pixel, %u band%s, %s %g\n", kind, h.width,
                 h.height, h.bitsPerPixel, h.bands, h.bands == 1 ? "" : "s", h.byQuality ? "quality" : "ratio",
                 static_cast<double>(h.rateValue));
    std::fprintf(c.out, "tiles: nominal %u x %u, remainders %u and %u, %u entries\n", h.nominalTileWidth,
                 h.nominalTileHeight, h.widthRemainder, h.heightRemainder, h.entryCount);
    std::fprintf(c.out, "header block: %u bytes at %u; preview: %s%u x %u\n", h.headerBlockLength,
                 h.headerBlockOffset, h.hasPreview ? "" : "none, ", h.previewWidth, h.previewHeight);
    std::fprintf(c.out, "%6s %5s %6s %6s %6s %6s %6s %4s %10s %10s\n", "index", "row", "column", "x", "y", "width",
                 "height", "bpp", "offset", "size");
  }
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    const TileDirEntry e = TileDirEntry::read(f.data() + kStreamedHeaderSize + size_t{i} * TileDirEntry::kSize);
    if (json) {
      std::fprintf(c.out,
                   "%s{\"index\": %u, \"tileRow\": %u, \"column\": %u, \"x\": %u, \"y\": %u, \"tileWidth\": %u, "
                   "\"tileHeight\": %u, \"bitsPerPixel\": %u, \"offset\": %u, \"size\": %u}",
                   i ? ", " : "", e.index, e.tileRow, e.column, e.x, e.y, e.tileWidth, e.tileHeight, e.bitsPerPixel,
                   e.offset, e.size);
    } else {
      std::fprintf(c.out, "%6u %5u %6u %6u %6u %6u %6u %4u %10u %10u\n", e.index, e.tileRow, e.column, e.x, e.y,
                   e.tileWidth, e.tileHeight, e.bitsPerPixel, e.offset, e.size);
    }
  }
  if (json) std::fprintf(c.out, "]}}\n");
  return kOk;
}

int info(const Context& c, int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(c, "unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 1) return usage(c, "info takes one file name");
  std::vector<uint8_t> data;
  if (Status s = readWholeFile(files[0], &data); !s.ok()) return fail(c, files[0] + ": " + statusText(s));
  std::span<const uint8_t> bytes(data);

  StreamLayout layout;
  const bool isStream = bytes.size() >= StreamHeader::kSize && loadU16Le(bytes.data() + 12) == kStreamMarker;
  if (isStream) {
    if (Status s = readStreamLayout(bytes, &layout); !s.ok()) return fail(c, files[0] + ": " + statusText(s));
    if (json) {
      std::fprintf(c.out, "{\"kind\": \"stream\", \"stream\": ");
      printStreamJson(c.out, bytes, layout);
      std::fprintf(c.out, "}\n");
    } else {
      printStreamText(c.out, bytes, layout, "");
    }
    return kOk;
  }
  if (const auto start = streamedStart(bytes)) return infoStreamed(c, bytes, *start, json, files[0]);
  if (bytes.size() >= CompressedFileHeader::kSize && loadU16Le(bytes.data()) == kCompressedFileMarker) {
    const CompressedFileHeader h = CompressedFileHeader::read(bytes.data());
    const uint64_t streamStart = uint64_t{CompressedFileHeader::kSize} + h.sideDataSize;
    if (json) {
      std::fprintf(c.out,
                   "{\"kind\": \"compressed-file\", \"header\": {\"marker\": %u, \"sourceFormat\": %u, "
                   "\"headerSize\": %u, \"fileSize\": %u, \"sideDataSize\": %u, \"rawSize\": %u, \"width\": %u, "
                   "\"height\": %u}",
                   h.marker, h.sourceFormat, h.headerSize, h.fileSize, h.sideDataSize, h.rawSize, h.width, h.height);
    } else {
      std::fprintf(c.out,
                   "compressed file: source format 0x%04X, header %u bytes, file %u bytes, side data %u bytes, "
                   "raw size %u bytes, %u x %u\n",
                   h.sourceFormat, h.headerSize, h.fileSize, h.sideDataSize, h.rawSize, h.width, h.height);
    }
    Status s = streamStart <= bytes.size() ? readStreamLayout(bytes.subspan(streamStart), &layout)
                                           : Corrupt("side data runs past the end of the file");
    if (s.ok()) {
      if (json) {
        std::fprintf(c.out, ", \"stream\": ");
        printStreamJson(c.out, bytes.subspan(streamStart), layout);
        std::fprintf(c.out, "}\n");
      } else {
        printStreamText(c.out, bytes.subspan(streamStart), layout, "  ");
      }
      return kOk;
    }
    if (json) std::fprintf(c.out, "}\n");
    return fail(c, files[0] + ": " + statusText(s));
  }
  return fail(c, files[0] + ": not a compressed stream or compressed file");
}

// ---- the module ----------------------------------------------------------------------------

int about(const Context& c, int argc) {
  if (argc != 2) return usage(c, "about takes no arguments");
  ControlHost control;
  if (!openControl(c, &control)) return kFailed;
  control.object()->setReporter(&consoleReporter());
  const ole::HResult h = control.invoke(dispid::kAboutBox, {}, nullptr);
  if (ole::failed(h)) return fail(c, "about box failed: " + hresultText(h));
  return kOk;
}

int registration(const Context& c, int argc, bool registering) {
  if (argc != 2) return usage(c, std::string(registering ? "register" : "unregister") + " takes no arguments");
  ole::LoadedModule module;
  std::string why;
  if (ole::LoadedModule::load(c.modulePath, &module, &why) != ole::kOk) return fail(c, "cannot load the control: " + why);
  const ole::HResult h = registering ? module.registerServer() : module.unregisterServer();
  if (ole::failed(h)) return fail(c, std::string(registering ? "registration" : "unregistration") + " failed: " + hresultText(h));
  std::fprintf(c.out, "%s %s\n", registering ? "registered" : "unregistered", c.modulePath.c_str());
  return kOk;
}

}  // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  Context c{out, err, installedModulePath()};
  // --module PATH and --threads N may stand anywhere; the commands see the arguments without them.
  std::vector<char*> args;
  const char* threads = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--threads") == 0) {
      if (i + 1 >= argc || parseThreadCount(argv[i + 1]) == 0)
        return usage(c, "--threads needs a count from 1 to " + std::to_string(kMaxThreads));
      threads = argv[++i];
      continue;
    }
    if (i > 0 && std::strcmp(argv[i], "--module") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage(c, "--module needs a path");
      c.modulePath = argv[++i];
      // A bare name would be looked up on the library search path, not in this folder.
      if (c.modulePath.find('/') == std::string::npos) c.modulePath = "./" + c.modulePath;
      continue;
    }
    args.push_back(argv[i]);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  if (argc < 2) return usage(c, "");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsageText, out);
    return kOk;
  }
  if (command == "--version") {
    std::fprintf(out, "vexlor %s\n", VEXLOR_VERSION);
    return kOk;
  }
  if (threads) {
    if (command != "mem-compress" && command != "mem-decompress" && command != "compress" && command != "decompress")
      return usage(c, "--threads belongs to compress, decompress, mem-compress and mem-decompress");
    // The control takes its thread count from the environment of the process that hosts it.
    setenv("VEXLOR_THREADS", threads, 1);
  }
  if (command == "mem-compress") return memCompress(c, argc, argv);
  if (command == "mem-decompress") return memDecompress(c, argc, argv);
  if (command == "compress") return compressFile(c, argc, argv);
  if (command == "decompress") return decompressFile(c, argc, argv);
  if (command == "preview") return preview(c, argc, argv);
  if (command == "info") return info(c, argc, argv);
  if (command == "about") return about(c, argc);
  if (command == "register") return registration(c, argc, true);
  if (command == "unregister") return registration(c, argc, false);
  return usage(c, "unknown command '" + command + "'");
}

}  // namespace vexlor::cli
