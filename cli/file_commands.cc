// compress and decompress: image files into compressed files and back through the control's
// file methods, one file or many into a folder, with '-' for standard input and output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/file_io.h"
#include "base/report.h"
#include "base/worker_pool.h"
#include "cli/context.h"
#include "cli/control_host.h"
#include "cli/image_kinds.h"
#include "cli/library.h"
#include "cli/outputs.h"
#include "control/vexlor_ids.h"

namespace vexlor::cli {
namespace {

// What the control says during a file method: kept to be told if the method fails (or, with
// -v, when it succeeds), and a progress bar for streamed images when standard error is a
// terminal.
class CliReporter final : public Reporter {
 public:
  explicit CliReporter(const Context& c) : err_(c.err), bar_(c.progressBar && isatty(fileno(c.err)) != 0) {}
  ~CliReporter() override { endBar(); }

  void messageBox(std::string_view text, std::string_view caption) override {
    said_.emplace_back(caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text));
  }
  void print(std::string_view text) override {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) said_.push_back(line);
  }
  void explain(std::string_view text) override { explained_.emplace_back(text); }
  // Told once the method is done, in the user's names, unless -q.
  void warning(std::string_view text) override { warnings_.emplace_back(text); }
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

  // Why the method failed: its explanation naming the file when it gave one, else everything
  // it said, on one line.
  std::string reason() const {
    if (!explained_.empty()) return explained_.front();
    std::string out;
    for (const auto& s : said_) out += (out.empty() ? "" : "; ") + s;
    return out;
  }
  const std::vector<std::string>& said() const { return said_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  void endBar() {
    if (drawn_) std::fputc('\n', err_);
    drawn_ = false;
  }

 private:
  std::FILE* err_;
  bool bar_;
  bool drawn_ = false;
  std::vector<std::string> said_;
  std::vector<std::string> explained_;
  std::vector<std::string> warnings_;
};

std::string quoted(const std::string& name) {
  std::string q(1, '\'');
  q += name;
  q += '\'';
  return q;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One file as the user named it and as the control is given it: a scratch file stands in for
// standard input or output, and a link with the ending the control expects for a source whose
// name does not say what it holds.
struct FileRole {
  std::string name;     // as the user wrote it
  std::string control;  // the path the control gets
  ScratchFile scratch;  // standing in for standard input or output
  ScratchFile link;     // a name for the control that ends as it expects

  std::string shown() const { return name == "-" ? "standard input" : name; }
  // A line from the component with the scratch paths replaced by the user's name.
  std::string inWords(std::string text, const std::string& display) const {
    for (const ScratchFile* f : {&link, &scratch})
      if (!f->path().empty()) text = replaceAll(text, f->path(), display);
    return text;
  }
};

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::vector<uint8_t> readHead(const std::string& path, size_t n) {
  std::vector<uint8_t> head(n);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  head.resize(f ? std::fread(head.data(), 1, n, f) : 0);
  if (f) std::fclose(f);
  return head;
}

std::string stemOf(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// After a file method or a library call: the warnings; on failure why, in the user's names
// (false); with -v what was said.
bool tellOutcome(const Context& c, const CliReporter& reporter, bool succeeded, const FileRole& src,
                 const FileRole& dst) {
  auto words = [&](const std::string& text) {
    return localised(c, dst.inWords(src.inWords(text, src.shown()), dst.name == "-" ? "standard output" : dst.name));
  };
  for (const std::string& w : reporter.warnings()) warn(c, words(w));
  if (!succeeded) {
    // The library's message starts with what was being done to which paths; the user's
    // names are said below where they help.
    std::string reason = reporter.reason();
    for (const char* doing : {"compressing ", "decompressing "}) {
      const std::string prefix = doing + quoted(src.control) + " into " + quoted(dst.control) + ": ";
      if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    }
    const std::string why = words(reason);
    // Every failure names its file: the source, unless the reason names one.
    const std::string quotedSource = quoted(src.shown()), quotedDestination = quoted(dst.name);
    if (why.find(quotedSource) != std::string::npos || why.find(quotedDestination) != std::string::npos) {
      fail(c, why);
    } else {
      fail(c, quotedSource + ": " + (why.empty() ? std::string("the control could not do it") : why));
    }
    return false;
  }
  if (c.verbose)
    for (const std::string& line : reporter.said()) std::fprintf(c.err, "vexlor: %s\n", words(line).c_str());
  return true;
}

// Runs one of the control's file methods by dispatch id (--control).
bool runFileMethod(const Context& c, ole::DispId id, const FileRole& src, const FileRole& dst,
                   std::span<const ole::Variant> args) {
  ControlHost control;
  if (!openControl(c, &control)) return false;
  CliReporter reporter(c);
  control.object()->setReporter(&reporter);
  ole::Variant result;
  const ole::HResult h = control.invoke(id, args, &result);
  control.object()->setReporter(nullptr);
  reporter.endBar();
  if (ole::failed(h)) {
    fail(c, "the control failed: " + hresultText(h));
    return false;
  }
  return tellOutcome(c, reporter, result.toInt32().value_or(0) == 1, src, dst);
}

// Runs one libvexlor file call, call(context).
template <typename Call>
bool runLibraryCall(const Context& c, const FileRole& src, const FileRole& dst, Call call) {
  CliReporter reporter(c);
  const Library library(c.threads, &reporter);
  if (library.get() == nullptr) return fail(c, "out of memory"), false;
  const vexlor_status s = call(library.get());
  if (s != VEXLOR_OK) reporter.explain(library.lastError());
  reporter.endBar();
  return tellOutcome(c, reporter, s == VEXLOR_OK, src, dst);
}

// What a compressed file holds, from its headers; nothing when they cannot be read.
std::optional<vexlor_file_info> fileInfo(const std::string& path) {
  const Library library(1, nullptr);
  vexlor_file_info info{};
  if (library.get() == nullptr || vexlor_read_file_info(library.get(), path.c_str(), &info) != VEXLOR_OK)
    return std::nullopt;
  return info;
}

bool isSeekable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  ::close(fd);
  return seekable;
}

// Prepares a destination: a scratch file standing in for standard output, or for a FIFO or
// device when a TIFF image is written (its writer seeks); else the path itself once it is
// known not to be the source.
std::string prepareDestination(const Context& c, const std::string& source, FileRole& dst, bool seeks) {
  if (dst.name == "-" || (seeks && !isSeekable(dst.name))) {
    if (dst.name != "-" && c.verbose)
      std::fprintf(c.err, "vexlor: '%s' cannot seek: the TIFF image goes through a temporary file\n", dst.name.c_str());
    if (Status s = dst.scratch.create(""); !s.ok()) return fileMessage(dst.scratch.path(), s);
    dst.control = dst.scratch.path();
    return {};
  }
  dst.control = dst.name;
  return source == "-" ? std::string() : sameFileReason(source, dst.name);
}

// Reads standard input into a scratch file.
std::string stageStandardInput(FileRole& src) {
  std::vector<uint8_t> bytes;
  if (Status s = readStandardInput(&bytes); !s.ok()) return fileMessage("standard input", s);
  if (Status s = src.scratch.create(""); !s.ok()) return fileMessage(src.scratch.path(), s);
  if (Status s = writeFileAtomically(src.scratch.path(), bytes); !s.ok()) return fileMessage(src.scratch.path(), s);
  src.control = src.scratch.path();
  return {};
}

// The format of an image file: libvexlor's recognition (content first, then the control's
// three-letter endings), then the wider rule of names the command line knows.
std::optional<vexlor_format> imageFormat(const std::string& path) {
  const Library library(1, nullptr);
  vexlor_format format = VEXLOR_FORMAT_UNKNOWN;
  if (library.get() != nullptr && vexlor_detect_format(library.get(), path.c_str(), &format) == VEXLOR_OK)
    return format;
  return kindFromName(path);
}

// Copies a staged destination to where it goes.
std::string finishDestination(const FileRole& dst) {
  if (dst.scratch.path().empty()) return {};
  if (Status s = copyFileTo(dst.scratch.path(), dst.name); !s.ok())
    return fileMessage(dst.name == "-" ? "standard output" : dst.name, s);
  return {};
}

// Makes a command's source readable: standard input staged in a scratch file, a path checked.
std::string stageSource(FileRole& src) {
  if (src.name == "-") return stageStandardInput(src);
  if (std::string why = unreadableReason(src.name); !why.empty()) return why;
  if (isFolder(src.name)) return fileMessage(src.name, IoError("cannot read", EISDIR));
  return {};
}

std::string ratioText(double r) {
  char text[32];
  std::snprintf(text, sizeof text, r >= 100 ? "%.0f:1" : "%.2f:1", r);
  return text;
}

int compressOne(const Context& c, const Args& a, const std::string& source, const std::string& destination) {
  const auto started = std::chrono::steady_clock::now();
  FileRole src{source, source, {}, {}}, dst{destination, destination, {}, {}};
  if (const std::string why = stageSource(src); !why.empty()) return fail(c, why);
  const std::vector<uint8_t> head = readHead(src.control, 64);
  const std::optional<vexlor_format> kind = source == "-" ? imageFormat(src.control) : imageFormat(source);
  if (!kind) return fail(c, quoted(src.shown()) + ": not a BMP, GIF, PCX, JPEG or TIFF image");
  if (c.viaControl && kindTheControlSees(src.control) != kind) {
    // The control knows a source by its name's last three letters: give it a name that says.
    if (Status s = src.link.createLink(absolutePath(src.control), std::string(".") + controlExtension(*kind)); !s.ok())
      return fail(c, fileMessage(src.link.path(), s));
    src.control = src.link.path();
  }
  if (c.verbose) std::fprintf(c.err, "vexlor: '%s' holds a %s image\n", src.shown().c_str(), kindName(*kind));
  if (const std::string why = prepareDestination(c, source, dst, *kind == VEXLOR_FORMAT_TIFF); !why.empty())
    return fail(c, why);

  const bool byQuality = a.quality.has_value();
  const float value = byQuality ? *a.quality : *a.ratio;
  if (c.viaControl) {
    const ole::Variant args[] = {ole::Variant::string(src.control), ole::Variant::string(dst.control),
                                 ole::Variant::float32(value)};
    if (!runFileMethod(c, byQuality ? dispid::kImgCompressByQuality : dispid::kImgCompressByRatio, src, dst, args))
      return kFailed;
  } else if (!runLibraryCall(c, src, dst, [&](vexlor_context* library) {
               return vexlor_compress_file(library, src.control.c_str(), dst.control.c_str(), *kind,
                                           byQuality ? VEXLOR_BY_QUALITY : VEXLOR_BY_RATIO, value);
             })) {
    return kFailed;
  }
  const auto shape = fileInfo(dst.control);
  if (const std::string why = finishDestination(dst); !why.empty()) return fail(c, why);

  // What the user may not expect of the result.
  const std::string shownSrc = src.shown();
  const bool eightBitBmp = *kind == VEXLOR_FORMAT_BMP && head.size() >= 30 && loadU16Le(head.data() + 28) == 8;
  if (*kind == VEXLOR_FORMAT_GIF || *kind == VEXLOR_FORMAT_PCX || eightBitBmp)
    warn(c, "'" + shownSrc + "': the colour table is not kept; the decompressed " + kindName(*kind) +
                " image gets a grey table");
  if (*kind == VEXLOR_FORMAT_JPEG)
    warn(c, "'" + shownSrc + "': a JPEG source comes back re-encoded, not byte for byte; even at quality 10 "
                             "its pixels can differ from the source's");
  const uint64_t sourceBytes = source == "-" ? fileSize(src.control).value_or(0) : fileSize(source).value_or(0);
  if (!byQuality && shape && shape->file_size > 0) {
    // The ratio is taken against the pixels (rows of whole 32-bit words, as bitmaps keep
    // them), or against the file for JPEG and PCX sources.
    const bool toFile = *kind == VEXLOR_FORMAT_JPEG || *kind == VEXLOR_FORMAT_PCX;
    const uint64_t pixelBytes = (uint64_t{shape->width} * shape->bands + 3) / 4 * 4 * shape->height;
    const double reached =
        static_cast<double>(toFile ? sourceBytes : pixelBytes) / static_cast<double>(shape->file_size);
    if (reached < value * 0.9)
      warn(c, "'" + shownSrc + "': asked " + ratioText(value) + ", reached " + ratioText(reached));
  }
  if (shape) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double pixels = static_cast<double>(uint64_t{shape->width} * shape->height);
    char line[512];
    std::snprintf(line, sizeof line, "%s -> %s: %llu -> %llu bytes (%s), %.3g bits per pixel, %.2f s",
                  shownSrc.c_str(), destination == "-" ? "standard output" : destination.c_str(),
                  static_cast<unsigned long long>(sourceBytes), static_cast<unsigned long long>(shape->file_size),
                  ratioText(static_cast<double>(sourceBytes) / static_cast<double>(shape->file_size)).c_str(),
                  pixels > 0 ? static_cast<double>(shape->file_size) * 8 / pixels : 0.0, seconds);
    note(c, line);
  }
  return kOk;
}

// The kind of image a compressed file gives back.
std::optional<vexlor_format> kindInside(const std::string& path) {
  const auto info = fileInfo(path);
  if (!info) return std::nullopt;
  return info->format;
}

int decompressOne(const Context& c, const std::string& source, const std::string& destination) {
  const auto started = std::chrono::steady_clock::now();
  FileRole src{source, source, {}, {}}, dst{destination, destination, {}, {}};
  if (const std::string why = stageSource(src); !why.empty()) return fail(c, why);
  const auto inside = kindInside(src.control);
  if (const std::string why = prepareDestination(c, source, dst, inside == VEXLOR_FORMAT_TIFF); !why.empty())
    return fail(c, why);
  const std::string named = imageExtensionOf(destination);
  if (inside && !named.empty() && kindFromName(destination) != inside)
    warn(c, std::string("writing ") + kindName(*inside) + " data into '" + destination +
                "': the compressed file holds a " + kindName(*inside) + " image");
  if (c.viaControl) {
    const ole::Variant args[] = {ole::Variant::string(src.control), ole::Variant::string(dst.control)};
    if (!runFileMethod(c, dispid::kImgDeCompress, src, dst, args)) return kFailed;
  } else if (!runLibraryCall(c, src, dst, [&](vexlor_context* library) {
               return vexlor_decompress_file(library, src.control.c_str(), dst.control.c_str());
             })) {
    return kFailed;
  }
  const uint64_t written = fileSize(dst.control).value_or(0);
  if (const std::string why = finishDestination(dst); !why.empty()) return fail(c, why);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char line[512];
  std::snprintf(line, sizeof line, "%s -> %s: %llu -> %llu bytes, %.2f s", src.shown().c_str(),
                destination == "-" ? "standard output" : destination.c_str(),
                static_cast<unsigned long long>(fileSize(src.control).value_or(0)),
                static_cast<unsigned long long>(written), seconds);
  note(c, line);
  return kOk;
}

// Sources and a destination, like cp: one source and a file name, or sources and a folder.
// Returns a usage error or fills the destination of each source.
std::string planFiles(const std::vector<std::string>& files, bool compressing,
                      std::vector<std::pair<std::string, std::string>>* plan) {
  if (files.size() < 2)
    return compressing ? "compress takes sources and a destination" : "decompress takes compressed files and a destination";
  const std::string& dst = files.back();
  const std::vector<std::string> sources(files.begin(), files.end() - 1);
  const bool folder = dst != "-" && isFolder(dst);
  if (sources.size() > 1 && !folder) return "with several sources the destination must be an existing folder";
  for (const std::string& s : sources) {
    if (!folder) {
      plan->emplace_back(s, dst);
      continue;
    }
    if (s == "-") return "'-' cannot go into a folder: name the destination file";
    std::string name = stemOf(s);
    if (compressing) {
      name += ".vxl";
    } else {
      const auto kind = kindInside(s);
      name += std::string(".") + (kind ? controlExtension(*kind) : "out");
    }
    plan->emplace_back(s, inFolder(dst, name));
  }
  return {};
}

// A window in picture coordinates: x from the left edge, y from the top row.
struct PictureWindow {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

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

// A window decodes only the tiles under it, straight from the file, through libvexlor's
// readers: the control's methods know nothing of windows.
int decompressWindow(const Context& c, const PictureWindow& w, const std::string& src, const std::string& dst) {
  if (const std::string why = unreadableReason(src); !why.empty()) return fail(c, why);
  if (const std::string same = sameFileReason(src, dst); !same.empty()) return fail(c, same);
  CliReporter reporter(c);
  const Library library(c.threads, &reporter);
  if (library.get() == nullptr) return fail(c, "out of memory");
  vexlor_reader* reader = nullptr;
  vexlor_reader_info info{};
  vexlor_status s = vexlor_reader_open_file(library.get(), src.c_str(), &reader);
  if (s == VEXLOR_OK) s = vexlor_reader_get_info(library.get(), reader, &info);
  vexlor_reader_close(reader);
  if (s != VEXLOR_OK) return fail(c, library.lastError());
  if (uint64_t{w.x} + w.width > info.width || uint64_t{w.y} + w.height > info.height)
    return fail(c, "the window " + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) +
                       "," + std::to_string(w.height) + " reaches past the edge of the " + std::to_string(info.width) +
                       " x " + std::to_string(info.height) + " image");
  s = vexlor_decompress_window_file(library.get(), src.c_str(), dst.c_str(), w.x, w.y, w.width, w.height);
  reporter.endBar();
  for (const std::string& text : reporter.warnings()) warn(c, text);
  if (s != VEXLOR_OK) return fail(c, library.lastError());
  return kOk;
}

// Runs one(context, i) for each of count files: one after another, or, on libvexlor with
// several threads, several files at once, each coding its tiles on its share of the threads.
// Each file's lines come as it ends. kFailed if any failed; the others are still done.
template <typename One>
int runFiles(const Context& c, size_t count, One one) {
  const unsigned threads = resolveThreadCount(c.threads);
  const unsigned parallel = c.viaControl ? 1u : static_cast<unsigned>(std::min<size_t>(count, threads));
  if (parallel <= 1) {
    int result = kOk;
    for (size_t i = 0; i < count; ++i)
      if (one(c, i) != kOk) result = kFailed;
    return result;
  }
  Context each = c;
  each.threads = std::max(1u, threads / parallel);
  each.progressBar = false;  // bars of several files at once would only garble each other
  std::atomic<bool> failed{false};
  WorkerPool pool(parallel);
  const Status s = pool.run(count, [&](unsigned, size_t i) {
    if (one(each, i) != kOk) failed = true;
    return Status::Ok();
  });
  if (!s.ok()) return fail(c, s.message());
  return failed ? kFailed : kOk;
}

}  // namespace

int compressFiles(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, kAllowRate, &a);
  if (why.empty() && a.quality.has_value() == a.ratio.has_value()) why = "give exactly one of --quality and --ratio";
  std::vector<std::pair<std::string, std::string>> plan;
  if (why.empty()) why = planFiles(a.files, true, &plan);
  if (!why.empty()) return usage(c, why);
  return runFiles(c, plan.size(),
                  [&](const Context& each, size_t i) { return compressOne(each, a, plan[i].first, plan[i].second); });
}

int decompressFiles(const Context& c, int argc, char** argv) {
  Args a;
  std::string why = parseArgs(argc, argv, 2, kAllowWindow, &a);
  std::optional<PictureWindow> window;
  if (why.empty() && a.window) {
    window = parseWindow(*a.window);
    if (!window) why = "--window must be X,Y,W,H (W and H above 0), not '" + *a.window + "'";
    else if (a.files.size() != 2) why = "--window takes one compressed file and a destination";
  }
  if (why.empty() && window) return decompressWindow(c, *window, a.files[0], a.files[1]);
  std::vector<std::pair<std::string, std::string>> plan;
  if (why.empty()) why = planFiles(a.files, false, &plan);
  if (!why.empty()) return usage(c, why);
  return runFiles(c, plan.size(),
                  [&](const Context& each, size_t i) { return decompressOne(each, plan[i].first, plan[i].second); });
}

}  // namespace vexlor::cli
