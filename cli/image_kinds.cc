// Image formats by name, as the command line and as the control see them, and their names.
#include "cli/image_kinds.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace vexlor::cli {
namespace {

struct KindInfo {
  vexlor_format kind;
  const char* name;
  const char* controlExtension;
};

constexpr KindInfo kKinds[] = {
    {VEXLOR_FORMAT_BMP, "BMP", "bmp"},  {VEXLOR_FORMAT_GIF, "GIF", "gif"}, {VEXLOR_FORMAT_JPEG, "JPEG", "jpg"},
    {VEXLOR_FORMAT_PCX, "PCX", "pcx"}, {VEXLOR_FORMAT_TIFF, "TIFF", "tif"},
};

// Scans kKinds in order; a kind not in the table gets the first row, so kindName and
// controlExtension return the BMP texts for it rather than null.
const KindInfo& info(vexlor_format kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

// Takes the text after the last dot and lower-cases it; returns empty when there is no dot or a
// '/' follows the dot, so "a.d/file" gives "" and "a/B.TIF" gives "tif"; "file." also gives "".
std::string lowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

}  // namespace

const char* kindName(vexlor_format kind) { return info(kind).name; }
const char* controlExtension(vexlor_format kind) { return info(kind).controlExtension; }

std::optional<vexlor_format> kindFromName(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == "bmp" || ext == "dib") return VEXLOR_FORMAT_BMP;
  if (ext == "gif") return VEXLOR_FORMAT_GIF;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return VEXLOR_FORMAT_JPEG;
  if (ext == "pcx") return VEXLOR_FORMAT_PCX;
  if (ext == "tif" || ext == "tiff") return VEXLOR_FORMAT_TIFF;
  return std::nullopt;
}

// Only the last three characters count, and only all-lower or all-upper case: "x.Tif" and "x.jpeg"
// (tail "peg") give nothing, while "abmp" with no dot at all gives BMP.
std::optional<vexlor_format> kindTheControlSees(const std::string& path) {
  if (path.size() < 3) return std::nullopt;
  const std::string_view tail = std::string_view(path).substr(path.size() - 3);
  for (const KindInfo& k : kKinds) {
    std::string upper = k.controlExtension;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The upper-case copy is built on each pass, so a match is "tif" or "TIF" exactly, never a
    // mix.
    if (tail == k.controlExtension || tail == upper) return k.kind;
  }
  return std::nullopt;
}

// Uses the same lower-cased extension as kindFromName but accepts a wider list, then upper-cases
// it: "a/photo.Png" gives "PNG", "a/notes.txt" gives "".
std::string imageExtensionOf(const std::string& path) {
  static constexpr const char* kImageExtensions[] = {
      "bmp", "dib", "gif", "jpg", "jpeg", "jpe", "jfif", "pcx", "tif", "tiff", "png", "webp", "jp2", "j2k",
      "jpx", "jxl", "pgm", "ppm", "pnm", "pbm", "tga", "ico", "heic", "heif", "avif", "psd", "exr", "hdr"};
  const std::string ext = lowerExtension(path);
  for (const char* e : kImageExtensions) {
    if (ext != e) continue;
    std::string upper = ext;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return upper;
  }
  return {};
}

}  // namespace vexlor::cli
