// English texts of the component's Chinese messages.
#include "cli/messages.h"

#include "stripfile/messages.h"

namespace vexlor::cli {
namespace {

// One pair per message: the component's original text, used as the search key, and its English
// replacement.
struct Translation {
  const char* original;
  const char* english;
};

// Replacements run in this order, and two originals, kTiffNotOpen and kNoStream, share one English
// text.
constexpr Translation kEnglish[] = {
    {stripmsg::kUnknownFormat, "this file format is not supported"},
    {stripmsg::kBmpFileHeader, "cannot read the BMP file header"},
    {stripmsg::kNotBmp, "the file is not a BMP file"},
    {stripmsg::kBmpInfoHeader, "cannot read the BMP information header"},
    {stripmsg::kBmpUnsupported, "this kind of BMP image is not supported"},
    {stripmsg::kTiffHeader, "cannot read the GeoTIFF file header"},
    {stripmsg::kNotTiff, "the file is not a GeoTIFF file"},
    {stripmsg::kNoFirstIfd, "cannot find the first IFD of the TIFF file"},
    {stripmsg::kTiffNotOpen, "the file is not open"},
    {stripmsg::kNoStream, "the file is not open"},
    {stripmsg::kNoImageData, "cannot read the image data"},
};

}  // namespace

// The first variable that is set and non-empty decides alone: LC_ALL="", LC_MESSAGES="C",
// LANG="zh_CN" gives false.
bool localeWantsChinese(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {lcAll, lcMessages, lang})
    if (v != nullptr && *v != '\0') return std::string_view(v).starts_with("zh");
  return false;
}

std::string inEnglish(std::string_view text) {
  std::string out(text);
  for (const Translation& t : kEnglish) {
    const std::string_view from = t.original;
    // Replaces every occurrence, including ones inside longer lines, and resumes the search at the
    // start of the replacement.
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
      out.replace(at, from.size(), t.english);
  }
  return out;
}

}  // namespace vexlor::cli
