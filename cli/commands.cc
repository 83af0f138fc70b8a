// The command-line host's front: global options, help, argument parsing, memory compression
// and decompression of raw images (through libvexlor, or the control's methods with --control),
// and the commands that only the control module has (registration, the about box). The file
// commands live in file_commands.cc, info and preview in info_command.cc.
#include "cli/commands.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/limits.h"
#include "base/report.h"
#include "base/worker_pool.h"
#include "cli/context.h"
#include "cli/control_host.h"
#include "cli/library.h"
#include "cli/messages.h"
#include "cli/outputs.h"
#include "control/vexlor_ids.h"

#ifndef VEXLOR_VERSION
// Fallback used only when the build defines no VEXLOR_VERSION; it is what --version prints.
#define VEXLOR_VERSION "0.0.0"
#endif

namespace vexlor::cli {
namespace {

// The control module: --module's, else the installed one, whose path (found from the program's
// own) is worked out only by the commands that load it.
std::string modulePath(const Context& c) { return c.modulePath.empty() ? installedModulePath() : c.modulePath; }

// One row of the help table: name is matched exactly against the command word, synopsis appears in
// both the full and the short usage, and about only in a command's own help.
struct CommandHelp {
  const char* name;
  const char* synopsis;
  const char* about;
};

// The order of rows is the order printUsage lists them. Every command that run dispatches has a
// row here, and run refuses any command word without one before dispatching.
constexpr CommandHelp kCommands[] = {
    {"compress", "(--quality Q | --ratio R) SRC... DST",
     "Compresses BMP, GIF, PCX, JPEG and TIFF/GeoTIFF images into compressed files. The source's\n"
     "kind is told by its content, then by its name. TIFF images of any size are streamed tile\n"
     "row by tile row (a progress bar shows on a terminal). With several sources, or when DST is a\n"
     "folder, each SRC goes to DST/NAME.vxl. SRC or DST '-' is standard input or output; a TIFF\n"
     "source is streamed through a temporary file then. One summary line per file on standard\n"
     "error: sizes, ratio, bits per pixel and time.\n"
     "Q is a quality from 0 to 10 (10 is lossless); R a ratio of at least 1 (1 is lossless), for\n"
     "JPEG and PCX sources relative to the source file's size. Both are plain decimal numbers."},
    {"decompress", "[--window X,Y,W,H] SRC... DST",
     "Writes the image of each compressed file back in its source's format, whatever DST is called\n"
     "(a warning says so when DST's extension names another format). With several sources, or when\n"
     "DST is a folder, each SRC goes to DST/NAME with the source format's extension. SRC or DST\n"
     "'-' is standard input or output. With --window only the W x H pixels from column X and row Y\n"
     "(from the top left) of one file are written, read from the tiles under them (georeferenced\n"
     "TIFF images keep their georeferencing, moved to the window)."},
    {"preview", "FILE OUT",
     "Writes the small preview stored with large streamed (TIFF) images as OUT, a .bmp, .png, .pgm\n"
     "or .ppm file as its name says, so a huge raster can be looked at without decompressing it."},
    {"info", "[--json] FILE",
     "Prints the headers and directory of a compressed file, a compressed stream or a streamed\n"
     "file, as text or as one JSON object (schema in vexlor(1)). Exits 1 after printing what it\n"
     "could when the file is damaged."},
    {"mem-compress", "--width W --height H --bands B (--quality Q | --ratio R) RAW DST",
     "Compresses a raw image into a compressed stream.\n"
     "RAW holds H rows of ((W + 3) / 4 * 4) * B bytes, first row first; B is 1 (grey) or 3\n"
     "(colour, blue-green-red)."},
    {"mem-decompress", "--width W --height H --bands B STREAM RAW",
     "Decompresses a compressed stream into a raw image."},
    {"register", "", "Runs the control module's self-registration."},
    {"unregister", "", "Removes the control module's registration."},
    {"about", "", "Prints the control's about box."},
};

// Appended after both the full usage and each command's help; the leading newline separates it
// from the text above.
constexpr const char* kGeneral =
    "\n"
    "Options for every command: -q/--quiet (no summaries or warnings), -v/--verbose (also what the\n"
    "codec said), --help. compress, decompress, mem-compress and mem-decompress run on libvexlor;\n"
    "with --control they call the control module's methods by dispatch id instead, as its hosts\n"
    "do. --module PATH names the control module (default ../lib/vexlor/Vexlor.so from the\n"
    "program's folder, else ../lib/Vexlor.so) and implies --control. --threads N, given to compress,\n"
    "decompress, mem-compress or mem-decompress, codes the tiles on N threads (default:\n"
    "VEXLOR_THREADS, else every processor the program may use); the output is the same for every\n"
    "N. Several files given to compress or decompress are coded up to N at a time, each on its\n"
    "share of the threads (one after another with --control). Exit status: 0 success, 1 failure\n"
    "(one line on standard error saying why), 2 usage error, 130/143/129 after SIGINT/SIGTERM/\n"
    "SIGHUP. The component's messages are in English unless LC_ALL, LC_MESSAGES or LANG asks for\n"
    "Chinese (zh_*).\n";

// Linear search by exact name. Null for an unknown name, which usage() takes as the cue to print
// the full list; the empty name before run sets a command also gives null, since no row has an
// empty name.
const CommandHelp* findCommand(std::string_view name) {
  for (const CommandHelp& h : kCommands)
    if (name == h.name) return &h;
  return nullptr;
}

void printUsage(std::FILE* f) {
  std::fputs("usage:\n", f);
  for (const CommandHelp& h : kCommands) std::fprintf(f, "  vexlor %s %s\n", h.name, h.synopsis);
  std::fputs("  vexlor COMMAND --help | --help | --version\n", f);
  std::fputs(kGeneral, f);
}

void printCommandHelp(std::FILE* f, const CommandHelp& h) {
  std::fprintf(f, "usage: vexlor %s %s\n\n%s\n", h.name, h.synopsis, h.about);
  std::fputs(kGeneral, f);
}

// Only 1 to 10 ASCII digits, with no sign or spaces, so the 64-bit sum cannot overflow (at most
// 9,999,999,999). Leading zeros are kept as digits: "0007" gives 7. "4294967296" passes the length
// test and is refused by the range test, as is "0".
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

// Size in bytes of a raw image whose rows are padded to a multiple of 4 pixels.
std::optional<size_t> rawSize(uint32_t width, uint32_t height, uint32_t bands) {
  // Worked in 64 bits so that a width near the 32-bit limit cannot wrap: width 10 gives (13 / 4) *
  // 4 = 12, and rawSize(10, 5, 3) = 12 * 5 * 3 = 180 bytes. Width 0xFFFFFFFF pads to 2^32 and is
  // refused.
  const uint64_t padded = (uint64_t{width} + 3) / 4 * 4;
  if (padded > 0xFFFFFFFFu || !kDefaultLimits.fits(padded, height, bands)) return std::nullopt;
  return static_cast<size_t>(padded * height * bands);
}

// Returns the first problem found, in this order, or an empty string. With withRate, has_value()
// being equal on both means both rates or neither were given, and either is refused.
std::string checkMemArgs(const Args& a, bool withRate) {
  if (!a.width || !a.height || !a.bands) return "--width, --height and --bands are required";
  if (*a.bands != 1 && *a.bands != 3) return "--bands must be 1 (grey) or 3 (colour)";
  if (a.files.size() != 2) return "expected two file names";
  if (withRate && a.quality.has_value() == a.ratio.has_value()) return "give exactly one of --quality and --ratio";
  return {};
}

// Checks the arguments and that the raw file is exactly the padded size. It then codes through
// libvexlor, streaming rows in and the stream out, or with --control hands the whole image and an
// output buffer to the control's method.
int memCompress(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, kAllowRate | kAllowGeometry, &a);
  if (why.empty()) why = checkMemArgs(a, true);
  if (!why.empty()) return usage(c, why);
  // Checked before any file is opened, so naming one file as both source and destination fails
  // without either being touched.
  if (const std::string same = sameFileReason(a.files[0], a.files[1]); !same.empty()) return fail(c, same);
  const auto size = rawSize(*a.width, *a.height, *a.bands);
  if (!size) return fail(c, "image size out of range");
  SequentialFile source;
  if (Status s = source.open(a.files[0]); !s.ok()) return fail(c, fileMessage(a.files[0], s));
  // The size must match exactly: a 10 x 5 image with 3 bands needs 180 bytes, so a 150- or
  // 200-byte file fails here with both numbers in the message.
  if (source.size() != *size)
    return fail(c, "'" + a.files[0] + "': holds " + std::to_string(source.size()) + " bytes, but a " +
                       std::to_string(*a.width) + " x " + std::to_string(*a.height) + " image with " +
                       std::to_string(*a.bands) + " band(s) takes " + std::to_string(*size));
  const bool byQuality = a.quality.has_value();
  if (!c.viaControl) {
    // A library that cannot be created is reported as running out of memory.
    const Library library(c.threads, nullptr);
    if (library.get() == nullptr) return fail(c, "out of memory");
    // Rows are coded at their padded width, as the control's memory methods code them.
    const uint32_t codedWidth = (*a.width + 3) / 4 * 4;
    // The rows are read a tile row at a time into rows the library lends, while the workers
    // code the rows before; the source is never held whole. The stream goes into the output
    // file as its records are placed, header and directory last, so it is not held whole
    // either; only a destination that cannot seek (a device, a pipe) gets it from memory.
    struct Io {
      SequentialFile& file;
      size_t rowBytes;
      AtomicFile out;
      // read and written keep the outcome of each callback's latest file call; after a failed
      // coding they tell whether the source, the destination or the codec is to blame.
      Status read, written;
    } io{source, size_t{codedWidth} * *a.bands, {}, Status::Ok(), Status::Ok()};
    // Opened before coding because writeStream writes into it while the workers run; direct() is
    // asked only after the open.
    if (Status o = io.out.open(a.files[1]); !o.ok()) return fail(c, fileMessage(a.files[1], o));
    // When the lent rows are packed (stride equals rowBytes), one read fills all count rows.
    // Otherwise each row is read to its own stride and the bytes past rowBytes are left as lent.
    // The loop stops at the first failed read, and nonzero tells the library that reading failed.
    const auto readRows = [](void* user, uint32_t, uint32_t count, uint8_t* rows, size_t stride) {
      Io& r = *static_cast<Io*>(user);
      if (stride == r.rowBytes) {
        r.read = r.file.read({rows, count * r.rowBytes});
      } else {
        for (uint32_t y = 0; y < count && r.read.ok(); ++y) r.read = r.file.read({rows + y * stride, r.rowBytes});
      }
      return r.read.ok() ? 0 : 1;
    };
    // Writes each piece at the offset the library gives, so pieces need not arrive in file order.
    // Nonzero tells the library that writing failed.
    const auto writeStream = [](void* user, uint64_t offset, const uint8_t* bytes, size_t length) {
      Io& w = *static_cast<Io*>(user);
      w.written = w.out.writeAt(offset, {bytes, length});
      return w.written.ok() ? 0 : 1;
    };
    const vexlor_rate_mode mode = byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO;
    // checkMemArgs has ensured exactly one of the two is set.
    const float value = byQuality ? *a.quality : *a.ratio;
    size_t streamSize = 0;
    LargeBlock stream;
    vexlor_status coded;
    // When direct() is false the stream goes into the file at its offsets as it is coded.
    // Otherwise it is built in a buffer of vexlor_compress_bound bytes and written once after
    // coding.
    if (!io.out.direct()) {
      coded = vexlor_compress_lent_to(library.get(), codedWidth, *a.height, *a.bands, mode, value, readRows,
                                      writeStream, &io, &streamSize);
    } else {
      // Only the pages the stream fills take memory.
      const size_t capacity = vexlor_compress_bound(codedWidth, *a.height, *a.bands);
      // allocateLarge can return null, which is reported as running out of memory.
      stream.reset(allocateLarge(capacity));
      if (!stream) return fail(c, "out of memory");
      coded = vexlor_compress_lent(library.get(), codedWidth, *a.height, *a.bands, mode, value, stream.get(), capacity,
                                   &streamSize, readRows, &io);
    }
    // A file error is reported before the codec's message because a failing callback is what made
    // the coding fail.
    if (coded != VEXLOR_OK) {
      if (!io.read.ok()) return fail(c, fileMessage(a.files[0], io.read));
      if (!io.written.ok()) return fail(c, fileMessage(a.files[1], io.written));
      return fail(c, "'" + a.files[0] + "': " + library.lastError());
    }
    // stream is set only in the buffered branch, so only there are the bytes written out here.
    // commit runs only when every write succeeded.
    if (stream) io.written = io.out.write({stream.get(), streamSize});
    if (io.written.ok()) io.written = io.out.commit();
    return io.written.ok() ? kOk : fail(c, fileMessage(a.files[1], io.written));
  }
  // Not zeroed: every byte is read in before it is used.
  const LargeBlock block(allocateLarge(*size));
  if (!block) return fail(c, "out of memory");
  const std::span<uint8_t> raw(block.get(), *size);
  if (Status s = source.read(raw); !s.ok()) return fail(c, fileMessage(a.files[0], s));
  ControlHost control;
  // openControl has already printed why it failed, so no second message is written.
  if (!openControl(c, &control)) return kFailed;
  // A stream is rarely larger than its source; leave room for incompressible data. The buffer
  // is left uninitialised so that only the pages the stream fills take memory.
  const size_t capacity = *size * 2 + (size_t{1} << 20);
  const auto stream = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  // The order of the arguments is the order the control's memory methods take them: source,
  // height, width, bands, output buffer, then the quality or ratio.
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
  // A result that is not an integer reads as 0, so it, like any size of 0 or less, counts as a
  // failed compression.
  const int32_t streamSize = result.toInt32().value_or(0);
  if (streamSize <= 0) return fail(c, "compression failed");
  // Only the first streamSize bytes of the buffer are written.
  if (Status w = writeFileAtomically(a.files[1], std::span<const uint8_t>(stream.get(), size_t(streamSize))); !w.ok())
    return fail(c, fileMessage(a.files[1], w));
  return kOk;
}

// Reads the whole stream into memory and checks its header against the given sizes before any
// output is opened. It then decodes through libvexlor, writing rows as they come, or with
// --control into a whole-image buffer that is written afterwards.
int memDecompress(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, kAllowGeometry, &a);
  if (why.empty()) why = checkMemArgs(a, false);
  if (!why.empty()) return usage(c, why);
  if (const std::string same = sameFileReason(a.files[0], a.files[1]); !same.empty()) return fail(c, same);
  const auto size = rawSize(*a.width, *a.height, *a.bands);
  if (!size) return fail(c, "image size out of range");
  LargeBlock streamBlock;
  size_t streamSize = 0;
  // readWholeFile fills the block and sets streamSize to the number of bytes read.
  if (Status s = readWholeFile(a.files[0], &streamBlock, &streamSize); !s.ok())
    return fail(c, fileMessage(a.files[0], s));
  const std::span<const uint8_t> stream(streamBlock.get(), streamSize);
  const Library library(c.threads, nullptr);
  if (library.get() == nullptr) return fail(c, "out of memory");
  vexlor_stream_info h{};
  if (vexlor_stream_info_read(library.get(), stream.data(), stream.size(), &h) != VEXLOR_OK)
    return fail(c, "'" + a.files[0] + "': corrupt stream: " + library.lastError());
  // The stream records the padded width, so the check pads --width first. A stream from a
  // 10-pixel-wide image says 12, and --width 10, 11 or 12 all pad to 12 and are accepted.
  const uint32_t codedWidth = (*a.width + 3) / 4 * 4;
  if (h.width != codedWidth || h.height != *a.height || h.bands != *a.bands)
    return fail(c, "'" + a.files[0] + "': the stream holds a " + std::to_string(h.width) + " x " +
                       std::to_string(h.height) + " image with " + std::to_string(h.bands) +
                       " band(s), which does not fit the sizes given");
  if (!c.viaControl) {
    // Each band of rows is written out as soon as it is decoded, from rows the library lends
    // and reuses, while the workers go on: the image is never held whole.
    struct Writer {
      AtomicFile file;
      // status keeps the latest write's outcome so that a failed decode can be blamed on the
      // output file rather than the stream.
      Status status;
    } writer{{}, Status::Ok()};
    if (Status o = writer.file.open(a.files[1]); !o.ok()) return fail(c, fileMessage(a.files[1], o));
    // Rows are appended in the order the library lends them; the row-index argument is not used.
    const auto writeRows = [](void* user, uint32_t, uint32_t count, const uint8_t* rows, size_t stride) {
      Writer& w = *static_cast<Writer*>(user);
      w.status = w.file.write({rows, count * stride});  // the lent rows are packed
      return w.status.ok() ? 0 : 1;
    };
    // An ok writer status means the decoder itself failed, so the stream is called corrupt;
    // otherwise the output file is named.
    if (vexlor_decompress_lent(library.get(), stream.data(), stream.size(), writeRows, &writer) != VEXLOR_OK)
      return fail(c, writer.status.ok() ? "'" + a.files[0] + "': corrupt stream: " + library.lastError()
                                        : fileMessage(a.files[1], writer.status));
    // The output is committed only after every row has been decoded and written.
    if (Status w = writer.file.commit(); !w.ok()) return fail(c, fileMessage(a.files[1], w));
    return kOk;
  }
  // Every byte of the image is written by the decoder, so the block is not zeroed first.
  const LargeBlock rawBlock(allocateLarge(*size));
  if (!rawBlock) return fail(c, "out of memory");
  const std::span<uint8_t> raw(rawBlock.get(), *size);
  ControlHost control;
  if (!openControl(c, &control)) return kFailed;
  // The control is given the stream, the output buffer, the height and the padded width. Bands are
  // not passed, but they were already checked against the stream's header.
  const ole::Variant args[] = {ole::Variant::constBuffer(stream), ole::Variant::buffer(raw),
                               ole::Variant::int32(static_cast<int32_t>(*a.height)),
                               ole::Variant::int32(static_cast<int32_t>(codedWidth))};
  ole::Variant result;
  const ole::HResult called = control.invoke(dispid::kMemDeCompress, args, &result);
  if (ole::failed(called)) return fail(c, "decompression failed: " + hresultText(called));
  // A result that is not a boolean counts as false, which means a corrupt stream.
  if (!result.toBool().value_or(false)) return fail(c, "'" + a.files[0] + "': corrupt stream: decompression failed");
  if (Status w = writeFileAtomically(a.files[1], raw); !w.ok()) return fail(c, fileMessage(a.files[1], w));
  return kOk;
}

// The about box's lines on standard output.
class AboutReporter final : public Reporter {
 public:
  // Prints the control's messages instead of showing them. The %.*s format takes the view's length
  // because a string_view need not end in a NUL, and an empty caption prints no line.
  explicit AboutReporter(std::FILE* out) : out_(out) {}
  void messageBox(std::string_view text, std::string_view caption) override {
    if (!caption.empty()) std::fprintf(out_, "%.*s\n", static_cast<int>(caption.size()), caption.data());
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  // Written as given, with no newline added.
  void print(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), out_); }

 private:
  std::FILE* out_;
};

// The reporter is a local, so it is set only around the invoke and cleared again before the result
// is even checked; the control never keeps a pointer to it once this returns.
int about(const Context& c, int argc, char** argv) {
  Args a;
  if (const std::string why = parseArgs(argc, argv, 2, 0, &a); !why.empty()) return usage(c, why);
  if (!a.files.empty()) return usage(c, "about takes no arguments");
  ControlHost control;
  if (!openControl(c, &control)) return kFailed;
  AboutReporter reporter(c.out);
  control.object()->setReporter(&reporter);
  const ole::HResult h = control.invoke(dispid::kAboutBox, {}, nullptr);
  control.object()->setReporter(nullptr);
  if (ole::failed(h)) return fail(c, "about box failed: " + hresultText(h));
  return kOk;
}

// Loads the module itself rather than creating a control, and works without --control. On success
// it prints the path that was actually loaded, the installed one when --module is absent.
int registration(const Context& c, int argc, char** argv, bool registering) {
  Args a;
  if (const std::string why = parseArgs(argc, argv, 2, 0, &a); !why.empty()) return usage(c, why);
  if (!a.files.empty()) return usage(c, std::string(registering ? "register" : "unregister") + " takes no arguments");
  ole::LoadedModule module;
  std::string why;
  const std::string path = modulePath(c);
  if (ole::LoadedModule::load(path, &module, &why) != ole::kOk) return fail(c, "cannot load the control: " + why);
  const ole::HResult h = registering ? module.registerServer() : module.unregisterServer();
  if (ole::failed(h))
    return fail(c, std::string(registering ? "registration" : "unregistration") + " failed: " + hresultText(h));
  std::fprintf(c.out, "%s %s\n", registering ? "registered" : "unregistered", path.c_str());
  return kOk;
}

}  // namespace

// Always returns kFailed, so callers can write return fail(...).
int fail(const Context& c, const std::string& why) {
  std::fprintf(c.err, "vexlor: %s\n", why.c_str());
  return kFailed;
}

// An empty why prints only the usage. When c.command is still empty (an error in a global option,
// found before run sets the command), findCommand gives null and the full usage is printed.
int usage(const Context& c, const std::string& why) {
  if (!why.empty()) std::fprintf(c.err, "vexlor: %s\n", why.c_str());
  if (const CommandHelp* h = findCommand(c.command)) {
    std::fprintf(c.err, "usage: vexlor %s %s\n(vexlor %s --help tells more)\n", h->name, h->synopsis, h->name);
  } else {
    printUsage(c.err);
  }
  return kUsage;
}

void warn(const Context& c, const std::string& what) {
  if (!c.quiet) std::fprintf(c.err, "vexlor: warning: %s\n", what.c_str());
}

void note(const Context& c, const std::string& line) {
  if (!c.quiet) std::fprintf(c.err, "%s\n", line.c_str());
}

// With a Chinese locale the message is returned as it came; otherwise inEnglish turns it into
// English.
std::string localised(const Context& c, std::string_view message) {
  return c.chinese ? std::string(message) : inEnglish(message);
}

// Prints its own failure line, so callers just return kFailed.
bool openControl(const Context& c, ControlHost* host) {
  std::string why;
  if (host->open(modulePath(c), &why)) return true;
  fail(c, "cannot load the control: " + why);
  return false;
}

// Accepts "5", "0.5", ".5" and "5."; refuses "", ".", "-1", "1e3" and "1.2.3". strtof needs a
// NUL-terminated copy of the view. A long digit string such as 1 followed by 39 zeros is past the
// float range, converts to infinity and is refused.
std::optional<float> parseDecimal(std::string_view text) {
  size_t digits = 0, points = 0;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      ++digits;
    } else if (ch == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  const float v = std::strtof(std::string(text).c_str(), nullptr);  // the request travels as a 32-bit float
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Options may appear between file names. "-", an empty argument and anything not starting with '-'
// are file names, and after "--" every argument is one. A repeated option keeps its last value,
// and an option not in allowed is "unknown".
std::string parseArgs(int argc, char** argv, int first, unsigned allowed, Args* a) {
  bool options = true;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument whatever it is and moves past it, so "--width --height" tries to
    // read "--height" as the count and fails.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
      a->files.push_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if ((allowed & kAllowGeometry) && (arg == "--width" || arg == "--height" || arg == "--bands")) {
      const auto v = value();
      if (!v) return arg + " needs a value";
      const auto n = parseCount(*v);
      if (!n) return arg + " must be a positive whole number, not '" + *v + "'";
      (arg == "--width" ? a->width : arg == "--height" ? a->height : a->bands) = *n;
    } else if ((allowed & kAllowRate) && (arg == "--quality" || arg == "--ratio")) {
      const auto v = value();
      if (!v) return arg + " needs a value";
      const auto f = parseDecimal(*v);
      const bool quality = arg == "--quality";
      // No sign can get through parseDecimal, so quality is already at least 0 here. For example,
      // quality "10.5" and ratio "0.99" are refused, while quality "0" and ratio "1" are accepted.
      if (!f || (quality ? *f > 10 : *f < 1))
        return quality ? "--quality takes a plain decimal number from 0 to 10, not '" + *v + "'"
                       : "--ratio takes a plain decimal number of at least 1, not '" + *v + "'";
      (quality ? a->quality : a->ratio) = *f;
    } else if ((allowed & kAllowJson) && arg == "--json") {
      a->json = true;
    } else if ((allowed & kAllowWindow) && arg == "--window") {
      const auto v = value();
      if (!v) return "--window needs X,Y,W,H";
      // Kept as given; its X,Y,W,H form is not checked here.
      a->window = *v;
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  return {};
}

// A first pass takes the global options out of argv wherever they stand before "--", and leaves
// the command and its own arguments, in order, for the command to parse from index 2.
int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  Context c;
  c.out = out;
  c.err = err;
  c.chinese = localeWantsChinese(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  // --module PATH, -q and -v may stand anywhere before "--"; the commands see the rest.
  std::vector<char*> args;
  bool help = false, options = true;
  const char* threads = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && options) {
      // "--" is still passed on, since no continue follows, so the command's parseArgs also stops
      // reading options there.
      if (arg == "--") options = false;
      if (arg == "--threads") {
        // parseThreadCount gives 0 for anything outside 1 to kMaxThreads, including a missing
        // value.
        if (i + 1 >= argc || parseThreadCount(argv[i + 1]) == 0)
          return usage(c, "--threads needs a count from 1 to " + std::to_string(kMaxThreads));
        threads = argv[++i];
        continue;
      }
      if (arg == "--control") {
        c.viaControl = true;
        continue;
      }
      if (arg == "--module") {
        if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage(c, "--module needs a path");
        c.viaControl = true;
        c.modulePath = argv[++i];
        // A bare name would be looked up on the library search path, not in this folder.
        if (c.modulePath.find('/') == std::string::npos) c.modulePath = "./" + c.modulePath;
        continue;
      }
      if (arg == "-q" || arg == "--quiet") {
        c.quiet = true;
        continue;
      }
      if (arg == "-v" || arg == "--verbose") {
        c.verbose = true;
        continue;
      }
      // Only after the command word: in first place --help stays in args and becomes the command
      // itself. "vexlor compress --help" sets this flag, while "vexlor --help compress" reaches
      // the branch below with compress as argv[2].
      if (i > 1 && (arg == "--help" || arg == "-h")) {
        help = true;
        continue;
      }
    }
    args.push_back(argv[i]);
  }
  // argv now points into args, which lives until run returns; argv[0] is still the program name.
  argc = static_cast<int>(args.size());
  argv = args.data();
  // With no command left, the full usage goes to standard error with status 2.
  if (argc < 2) return usage(c, "");
  c.command = argv[1];
  if (c.command == "--help" || c.command == "-h" || c.command == "help") {
    // "vexlor help nosuch" prints the full usage and still exits 0.
    const CommandHelp* h = argc > 2 ? findCommand(argv[2]) : nullptr;
    if (h) {
      printCommandHelp(out, *h);
    } else {
      printUsage(out);
    }
    return kOk;
  }
  if (c.command == "--version") {
    std::fprintf(out, "vexlor %s\n", VEXLOR_VERSION);
    return kOk;
  }
  const CommandHelp* known = findCommand(c.command);
  if (!known) return usage(c, "unknown command '" + c.command + "'");
  // Checked before --threads is validated, so "vexlor preview --threads 2 --help" prints preview's
  // help instead of a usage error.
  if (help) {
    printCommandHelp(out, *known);
    return kOk;
  }
  if (threads) {
    if (c.command != "mem-compress" && c.command != "mem-decompress" && c.command != "compress" &&
        c.command != "decompress")
      return usage(c, "--threads belongs to compress, decompress, mem-compress and mem-decompress");
    // The control takes its thread count from the environment of the process that hosts it.
    setenv("VEXLOR_THREADS", threads, 1);
  }
  // Read back from the environment, so --threads and a VEXLOR_THREADS set by the caller go through
  // the same parse.
  c.threads = parseThreadCount(std::getenv("VEXLOR_THREADS"));
  if (c.command == "mem-compress") return memCompress(c, argc, argv);
  if (c.command == "mem-decompress") return memDecompress(c, argc, argv);
  if (c.command == "compress") return compressFiles(c, argc, argv);
  if (c.command == "decompress") return decompressFiles(c, argc, argv);
  if (c.command == "preview") return preview(c, argc, argv);
  if (c.command == "info") return info(c, argc, argv);
  if (c.command == "about") return about(c, argc, argv);
  // Only register and unregister reach here, since findCommand has refused every name without a
  // row and each other row is dispatched above.
  return registration(c, argc, argv, c.command == "register");
}

}  // namespace vexlor::cli
