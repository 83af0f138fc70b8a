// BMP, PNG and PNM encoders for the command line's small pictures.
#include "cli/picture_files.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <string_view>

#include "base/bytes.h"
#include "base/shared_library.h"

namespace vexlor::cli {
namespace {

// Weights blue, green and red as 114, 299 and 587 thousandths, and the added 500 rounds to the
// nearest value. For pure red (0,0,255): 255 × 299 + 500 = 76745, and 76745 / 1000 = 76.
uint8_t greyOf(const uint8_t* bgr) {
  return static_cast<uint8_t>((uint32_t{bgr[2]} * 299 + uint32_t{bgr[1]} * 587 + uint32_t{bgr[0]} * 114 + 500) / 1000);
}

void encodeBmp(const Picture& p, std::vector<uint8_t>* out) {
  const uint32_t bits = p.bytesPerPixel * 8;
  // Each BMP row is padded to a multiple of 4 bytes. For width 5 at 24 bits: (120 + 31) / 32 × 4 =
  // 16 bytes, so 1 padding byte follows the 15 pixel bytes.
  const uint32_t stride = (p.width * bits + 31) / 32 * 4;
  // An 8-bit BMP needs a 256-entry palette of 4 bytes each. The pixels start after the 14-byte
  // file header, the 40-byte info header and that palette.
  const uint32_t palette = bits == 8 ? 1024 : 0;
  const uint32_t offset = 54 + palette;
  std::vector<uint8_t>& bmp = *out;
  // Zero-filling leaves the compression, resolution, colour-count fields and the row padding at 0.
  bmp.assign(offset + size_t{stride} * p.height, 0);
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
  // File row y takes picture row height − 1 − y, which matches the positive height stored at
  // offset 22. The picture's blue-green-red order is already BMP's, so the bytes are copied
  // unchanged.
  for (uint32_t y = 0; y < p.height; ++y)  // BMP rows are stored bottom-up
    std::copy_n(p.pixels.begin() + static_cast<ptrdiff_t>((p.height - 1 - y) * rowBytes), rowBytes,
                bmp.begin() + static_cast<ptrdiff_t>(offset + size_t{y} * stride));
}

// Writes the binary PNM header followed by raw samples with a maximum of 255. A 2×1 grey picture
// starts with "P5\n2 1\n255\n".
void encodePnm(const Picture& p, bool colour, std::vector<uint8_t>* out) {
  const std::string head = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(p.width) + " " +
                           std::to_string(p.height) + "\n255\n";
  out->assign(head.begin(), head.end());
  const size_t pixels = size_t{p.width} * p.height;
  out->reserve(out->size() + pixels * (colour ? 3 : 1));
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* px = p.pixels.data() + i * p.bytesPerPixel;
    if (!colour) {
      out->push_back(p.bytesPerPixel == 3 ? greyOf(px) : px[0]);
    } else if (p.bytesPerPixel == 3) {
      // PPM stores red, green, blue, so the picture's blue-green-red bytes are reversed.
      out->insert(out->end(), {px[2], px[1], px[0]});
    } else {
      out->insert(out->end(), {px[0], px[0], px[0]});
    }
  }
}

// libpng, loaded the first time a PNG picture is written: linked, it and zlib would be loaded
// by every command.
struct Libpng {
  decltype(&png_create_write_struct) createWriteStruct;
  decltype(&png_create_info_struct) createInfoStruct;
  decltype(&png_set_longjmp_fn) setLongjmpFn;
  decltype(&png_destroy_write_struct) destroyWriteStruct;
  decltype(&png_set_write_fn) setWriteFn;
  decltype(&png_get_io_ptr) getIoPtr;
  decltype(&png_set_IHDR) setIhdr;
  decltype(&png_write_info) writeInfo;
  decltype(&png_write_row) writeRow;
  decltype(&png_write_end) writeEnd;
};

bool bindLibpng(void* h, Libpng* p) {
  return bindSymbol(h, "png_create_write_struct", &p->createWriteStruct) &&
         bindSymbol(h, "png_create_info_struct", &p->createInfoStruct) &&
         bindSymbol(h, "png_set_longjmp_fn", &p->setLongjmpFn) &&
         bindSymbol(h, "png_destroy_write_struct", &p->destroyWriteStruct) &&
         bindSymbol(h, "png_set_write_fn", &p->setWriteFn) &&
         bindSymbol(h, "png_get_io_ptr", &p->getIoPtr) &&
         bindSymbol(h, "png_set_IHDR", &p->setIhdr) &&
         bindSymbol(h, "png_write_info", &p->writeInfo) &&
         bindSymbol(h, "png_write_row", &p->writeRow) &&
         bindSymbol(h, "png_write_end", &p->writeEnd);
}

// libpng's functions; null where it cannot be loaded.
const Libpng* libpng() { return loadedLibrary<Libpng, bindLibpng>(VEXLOR_LIBPNG_NAME); }

// Called by libpng with each piece of encoded output. The io pointer is the vector given to
// setWriteFn, so bytes are appended to out in the order libpng produces them.
extern "C" void appendPng(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(libpng()->getIoPtr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing to flush: all output is already in the vector.
extern "C" void flushPng(png_structp) {}

// rows holds the picture's rows as PNG wants them (grey, or red-green-blue).
Status writePng(const Picture& p, const std::vector<uint8_t>& rows, std::vector<uint8_t>* out) {
  const Libpng* const lib = libpng();
  if (lib == nullptr) return Unsupported("PNG pictures are written through libpng, which cannot be loaded");
  // With null error callbacks, libpng's default error handling returns through the jump buffer set
  // on the next lines.
  png_structp png = lib->createWriteStruct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return OutOfMemory("cannot encode the PNG file");
  png_infop info = lib->createInfoStruct(png);
  // png_jmpbuf, through the loaded library.
  if (!info || setjmp(*lib->setLongjmpFn(png, std::longjmp, sizeof(std::jmp_buf)))) {
    // Reached when the info struct could not be made, or when a libpng error jumps back to the
    // setjmp. Destroying both structs frees whatever was allocated.
    lib->destroyWriteStruct(&png, &info);
    return OutOfMemory("cannot encode the PNG file");
  }
  lib->setWriteFn(png, out, appendPng, flushPng);
  lib->setIhdr(png, info, p.width, p.height, 8, p.bytesPerPixel == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  lib->writeInfo(png, info);
  const size_t rowBytes = size_t{p.width} * p.bytesPerPixel;
  // The rows are top first, which is PNG's order. Each pointer advances by width × bytesPerPixel,
  // with no padding.
  for (uint32_t y = 0; y < p.height; ++y) lib->writeRow(png, rows.data() + y * rowBytes);
  lib->writeEnd(png, nullptr);
  lib->destroyWriteStruct(&png, &info);
  return Status::Ok();
}

}  // namespace

// Only the text after the last dot counts, and a slash after that dot means the dot belongs to a
// directory. So "a.v2/pic" gives none, and "Shot.PNG" gives kPng.
std::optional<PictureFormat> pictureFormatOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "bmp") return PictureFormat::kBmp;
  if (ext == "png") return PictureFormat::kPng;
  if (ext == "pgm") return PictureFormat::kPgm;
  if (ext == "ppm") return PictureFormat::kPpm;
  return std::nullopt;
}

Status encodePicture(const Picture& p, PictureFormat format, std::vector<uint8_t>* out) {
  // The pixel count must match exactly: a 4×2 colour picture needs exactly 24 bytes.
  if ((p.bytesPerPixel != 1 && p.bytesPerPixel != 3) || p.width == 0 || p.height == 0 ||
      p.pixels.size() != size_t{p.width} * p.height * p.bytesPerPixel)
    return InvalidArgument("picture has no pixels");
  switch (format) {
    case PictureFormat::kBmp: encodeBmp(p, out); return Status::Ok();
    case PictureFormat::kPgm: encodePnm(p, false, out); return Status::Ok();
    case PictureFormat::kPpm: encodePnm(p, true, out); return Status::Ok();
    case PictureFormat::kPng: {
      // The input is const, so a copy is reordered. Swapping bytes 0 and 2 of each pixel turns
      // blue-green-red (10,20,30) into red-green-blue (30,20,10).
      std::vector<uint8_t> rows = p.pixels;
      if (p.bytesPerPixel == 3)
        for (size_t i = 0; i + 2 < rows.size(); i += 3) std::swap(rows[i], rows[i + 2]);
      // appendPng only appends, so out must start empty.
      out->clear();
      return writePng(p, rows, out);
    }
  }
  return InvalidArgument("unknown picture format");
}

}  // namespace vexlor::cli
