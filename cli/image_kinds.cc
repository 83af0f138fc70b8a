// Recognising image formats by content and by name.
#include "cli/image_kinds.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "formats/loaded_image.h"

namespace vexlor::cli {
namespace {

struct KindInfo {
  ImageKind kind;
  const char* name;
  const char* controlExtension;
  uint16_t sourceFormat;
  vexlor_format library;
};

constexpr KindInfo kKinds[] = {
    {ImageKind::kBmp, "BMP", "bmp", 0x4D42, VEXLOR_FORMAT_BMP},
    {ImageKind::kGif, "GIF", "gif", 0x4947, VEXLOR_FORMAT_GIF},
    {ImageKind::kJpeg, "JPEG", "jpg", 0xD8FF, VEXLOR_FORMAT_JPEG},
    {ImageKind::kPcx, "PCX", "pcx", 0x050A, VEXLOR_FORMAT_PCX},
    {ImageKind::kTiff, "TIFF", "tif", 0x4949, VEXLOR_FORMAT_TIFF},
};

const KindInfo& info(ImageKind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

std::string lowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

}  // namespace

const char* kindName(ImageKind kind) { return info(kind).name; }
vexlor_format libraryFormat(ImageKind kind) { return info(kind).library; }

std::optional<ImageKind> kindOfPublic(vexlor_format format) {
  for (const KindInfo& k : kKinds)
    if (k.library == format) return k.kind;
  return std::nullopt;
}
const char* controlExtension(ImageKind kind) { return info(kind).controlExtension; }

std::optional<ImageKind> kindFromContent(std::span<const uint8_t> head) {
  const std::optional<SourceFormat> format = sourceFormatFromContent(head);
  if (!format) return std::nullopt;
  return kindOfSourceFormat(static_cast<uint16_t>(*format));
}

std::optional<ImageKind> kindFromName(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == "bmp" || ext == "dib") return ImageKind::kBmp;
  if (ext == "gif") return ImageKind::kGif;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageKind::kJpeg;
  if (ext == "pcx") return ImageKind::kPcx;
  if (ext == "tif" || ext == "tiff") return ImageKind::kTiff;
  return std::nullopt;
}

std::optional<ImageKind> kindTheControlSees(const std::string& path) {
  if (path.size() < 3) return std::nullopt;
  const std::string_view tail = std::string_view(path).substr(path.size() - 3);
  for (const KindInfo& k : kKinds) {
    std::string upper = k.controlExtension;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (tail == k.controlExtension || tail == upper) return k.kind;
  }
  return std::nullopt;
}

std::optional<ImageKind> kindOfSourceFormat(uint16_t word) {
  for (const KindInfo& k : kKinds)
    if (k.sourceFormat == word) return k.kind;
  return std::nullopt;
}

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
