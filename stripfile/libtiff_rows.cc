// Rows through libtiff: one strip or one row of tiles decoded at a time, then converted.
#include "stripfile/libtiff_rows.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/shared_library.h"
#include "stripfile/file_io.h"
#include "stripfile/messages.h"
#include "stripfile/tiff_row_reader.h"

namespace vexlor {
namespace {

// No single libtiff allocation, strip or row of tiles above this: a source made so that one
// block would not fit is refused rather than read whole.
constexpr uint64_t kMaxBlockBytes = uint64_t{256} << 20;

// libtiff is loaded the first time a source needs it rather than with the library: it brings
// eight more shared objects, which every program linking libvexlor would otherwise load at
// start whether or not it ever reads such a TIFF file.
struct Libtiff {
  decltype(&TIFFOpenOptionsAlloc) openOptionsAlloc;
  decltype(&TIFFOpenOptionsFree) openOptionsFree;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) openOptionsSetErrorHandler;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) openOptionsSetWarningHandler;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) openOptionsSetMaxSingleMemAlloc;
  decltype(&TIFFClientOpenExt) clientOpen;
  decltype(&TIFFClose) close;
  decltype(&TIFFGetField) getField;
  decltype(&TIFFGetFieldDefaulted) getFieldDefaulted;
  decltype(&TIFFSetField) setField;
  decltype(&TIFFIsCODECConfigured) isCodecConfigured;
  decltype(&TIFFIsTiled) isTiled;
  decltype(&TIFFTileSize64) tileSize;
  decltype(&TIFFStripSize64) stripSize;
  decltype(&TIFFComputeTile) computeTile;
  decltype(&TIFFComputeStrip) computeStrip;
  decltype(&TIFFReadEncodedTile) readEncodedTile;
  decltype(&TIFFReadEncodedStrip) readEncodedStrip;
};

// An older libtiff, without every function used here, is not used.
bool bindLibtiff(void* h, Libtiff* t) {
  return bindSymbol(h, "TIFFOpenOptionsAlloc", &t->openOptionsAlloc) &&
         bindSymbol(h, "TIFFOpenOptionsFree", &t->openOptionsFree) &&
         bindSymbol(h, "TIFFOpenOptionsSetErrorHandlerExtR", &t->openOptionsSetErrorHandler) &&
         bindSymbol(h, "TIFFOpenOptionsSetWarningHandlerExtR", &t->openOptionsSetWarningHandler) &&
         bindSymbol(h, "TIFFOpenOptionsSetMaxSingleMemAlloc", &t->openOptionsSetMaxSingleMemAlloc) &&
         bindSymbol(h, "TIFFClientOpenExt", &t->clientOpen) &&
         bindSymbol(h, "TIFFClose", &t->close) &&
         bindSymbol(h, "TIFFGetField", &t->getField) &&
         bindSymbol(h, "TIFFGetFieldDefaulted", &t->getFieldDefaulted) &&
         bindSymbol(h, "TIFFSetField", &t->setField) &&
         bindSymbol(h, "TIFFIsCODECConfigured", &t->isCodecConfigured) &&
         bindSymbol(h, "TIFFIsTiled", &t->isTiled) &&
         bindSymbol(h, "TIFFTileSize64", &t->tileSize) &&
         bindSymbol(h, "TIFFStripSize64", &t->stripSize) &&
         bindSymbol(h, "TIFFComputeTile", &t->computeTile) &&
         bindSymbol(h, "TIFFComputeStrip", &t->computeStrip) &&
         bindSymbol(h, "TIFFReadEncodedTile", &t->readEncodedTile) &&
         bindSymbol(h, "TIFFReadEncodedStrip", &t->readEncodedStrip);
}

// libtiff's functions; null where it cannot be loaded.
const Libtiff* libtiff() { return loadedLibrary<Libtiff, bindLibtiff>(VEXLOR_LIBTIFF_NAME); }

std::FILE* fileOf(thandle_t h) { return static_cast<std::FILE*>(h); }

tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
  if (n <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<size_t>(n), fileOf(h)));
}
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }  // opened for reading only
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  if (offset > static_cast<toff_t>(INT64_MAX) || ::fseeko(fileOf(h), static_cast<off_t>(offset), whence) != 0)
    return static_cast<toff_t>(-1);
  return static_cast<toff_t>(::ftello(fileOf(h)));
}
int closeProc(thandle_t) { return 0; }  // the caller owns the stream
toff_t sizeProc(thandle_t h) {
  const off_t at = ::ftello(fileOf(h));
  const int64_t size = streamSize(fileOf(h));
  if (at >= 0) ::fseeko(fileOf(h), at, SEEK_SET);
  return size < 0 ? 0 : static_cast<toff_t>(size);
}
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

std::string format(const char* fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return text;
}
int onError(TIFF*, void* self, const char* module, const char* fmt, va_list ap) {
  static_cast<LibtiffRows*>(self)->said(true, module, format(fmt, ap));
  return 1;  // handled: nothing reaches libtiff's process-wide handlers
}
int onWarning(TIFF*, void* self, const char* module, const char* fmt, va_list ap) {
  static_cast<LibtiffRows*>(self)->said(false, module, format(fmt, ap));
  return 1;
}

}  // namespace

LibtiffRows::~LibtiffRows() {
  if (tif_) libtiff()->close(tif_);  // open loaded it
}

void LibtiffRows::said(bool error, const char* module, const std::string& text) {
  const std::string line = std::string(module && *module ? module : "libtiff") + ": " + text;
  if (error) {
    lastError_ = line;
    return;  // told with the failure it causes
  }
  // Tags libtiff does not know, the GeoTIFF tags among them, are read by our own directory
  // reader; the note that libtiff skips them tells the user nothing.
  if (text.find("Unknown field with tag") != std::string::npos) return;
  if (reporter_) reporter_->print(line);
}

Status LibtiffRows::failure(const char* what) {
  if (reporter_) reporter_->print(lastError_.empty() ? std::string(what) : std::string(what) + ": " + lastError_);
  return Corrupt(what);
}

Status LibtiffRows::open(std::FILE* f, const TIFDVar& dir, Reporter& reporter) {
  f_ = f;
  reporter_ = &reporter;
  // libtiff reads the header from where the stream stands.
  if (::fseeko(f, 0, SEEK_SET) != 0) return failure("libtiff cannot open the file");
  const Libtiff* const lib = libtiff();
  if (lib == nullptr) {
    reporter.print(stripmsg::kNoLibtiff);
    return Unsupported(stripmsg::kNoLibtiff);
  }
  TIFFOpenOptions* opts = lib->openOptionsAlloc();
  if (!opts) return failure("libtiff cannot open the file");
  lib->openOptionsSetErrorHandler(opts, &onError, this);
  lib->openOptionsSetWarningHandler(opts, &onWarning, this);
  lib->openOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxBlockBytes));
  tif_ = lib->clientOpen("TIFF source", "rm", f, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                           unmapProc, opts);
  lib->openOptionsFree(opts);
  if (!tif_) return failure("libtiff cannot open the file");

  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, planar = 1, compression = 1, photometric = 0;
  lib->getField(tif_, TIFFTAG_IMAGEWIDTH, &w);
  lib->getField(tif_, TIFFTAG_IMAGELENGTH, &h);
  lib->getFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
  lib->getFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
  lib->getFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
  lib->getFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
  lib->getField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
  if (w != dir.width || h != dir.height || bps != dir.bitsPerSample || spp != dir.samplesPerPixel)
    return failure("libtiff reads the TIFF directory differently");
  if (!lib->isCodecConfigured(compression)) {
    reporter.print(stripmsg::kNoCodec + std::string(" (") + std::to_string(compression) + ")");
    return Unsupported(stripmsg::kNoCodec);
  }
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR &&
      !lib->setField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    return failure("libtiff cannot turn the YCbCr samples into RGB");

  width_ = w;
  height_ = h;
  spp_ = spp;
  bps_ = bps;
  separate_ = spp > 1 && planar == PLANARCONFIG_SEPARATE;
  tiled_ = lib->isTiled(tif_) != 0;
  mirror_ = dir.mirrorRows;
  bitsPerPixel_ = dir.bitsPerPixel;
  fileRowBytes_ = static_cast<size_t>((uint64_t{w} * spp * bps + 7) / 8);
  uint64_t piece = 0;
  if (tiled_) {
    lib->getField(tif_, TIFFTAG_TILEWIDTH, &blockWidth_);
    lib->getField(tif_, TIFFTAG_TILELENGTH, &blockRows_);
    // Tiles of sub-byte samples must start on a byte to be laid side by side.
    if (blockWidth_ == 0 || blockRows_ == 0 || uint64_t{blockWidth_} * bps % 8 != 0)
      return failure("TIFF tile size is not usable");
    piece = lib->tileSize(tif_);
  } else {
    uint32_t rps = h;
    lib->getFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rps);
    blockWidth_ = w;
    blockRows_ = std::clamp<uint32_t>(rps, 1, h);
    piece = lib->stripSize(tif_);
  }
  if (piece == 0 || piece > kMaxBlockBytes || uint64_t{blockRows_} * fileRowBytes_ > kMaxBlockBytes)
    return failure("TIFF strips or tiles are too large to read one at a time");
  pieceBytes_ = static_cast<size_t>(piece);
  return Status::Ok();
}

Status LibtiffRows::loadBlock(uint32_t k) {
  loaded_ = UINT32_MAX;
  const uint32_t y0 = k * blockRows_;
  const uint32_t rows = std::min(blockRows_, height_ - y0);
  block_.resize(size_t{blockRows_} * fileRowBytes_);
  piece_.resize(pieceBytes_);
  const Libtiff* const lib = libtiff();  // open loaded it
  const uint16_t planes = separate_ ? static_cast<uint16_t>(spp_) : 1;
  // Bytes of one row of a strip or tile of one plane.
  const size_t pieceRowBytes = separate_ ? blockWidth_ : static_cast<size_t>((uint64_t{blockWidth_} * spp_ * bps_ + 7) / 8);
  for (uint32_t x0 = 0; x0 < width_; x0 += blockWidth_) {
    const uint32_t cols = std::min(blockWidth_, width_ - x0);
    const size_t at = static_cast<size_t>(uint64_t{x0} * spp_ * bps_ / 8);  // where the piece's rows go
    const size_t copy = std::min(pieceRowBytes, fileRowBytes_ - at);        // bytes of each that are inside
    for (uint16_t p = 0; p < planes; ++p) {
      const tmsize_t got = tiled_ ? lib->readEncodedTile(tif_, lib->computeTile(tif_, x0, y0, 0, p), piece_.data(),
                                                        static_cast<tmsize_t>(pieceBytes_))
                                  : lib->readEncodedStrip(tif_, lib->computeStrip(tif_, y0, p), piece_.data(),
                                                         static_cast<tmsize_t>(pieceBytes_));
      if (got < 0 || static_cast<uint64_t>(got) < (rows - 1) * uint64_t{pieceRowBytes} + (separate_ ? cols : copy))
        return failure("libtiff cannot decode the image data");
      for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* src = piece_.data() + size_t{r} * pieceRowBytes;
        uint8_t* row = block_.data() + size_t{r} * fileRowBytes_;
        if (!separate_) {
          std::memcpy(row + at, src, copy);
        } else {
          for (uint32_t x = 0; x < cols; ++x) row[size_t{x0 + x} * spp_ + p] = src[x];
        }
      }
    }
  }
  loaded_ = k;
  return Status::Ok();
}

Status LibtiffRows::readRows(uint32_t first, uint32_t count, uint8_t* dest, size_t stride, bool reversed) {
  if (!tif_) return InvalidArgument("no TIFF source is open");
  const size_t rowBytes = static_cast<size_t>((uint64_t{bitsPerPixel_} * width_ + 7) / 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t y = first + i, k = y / blockRows_;
    if (k != loaded_) VEXLOR_RETURN_IF_ERROR(loadBlock(k));
    const uint8_t* src = block_.data() + size_t{y - k * blockRows_} * fileRowBytes_;
    uint8_t* dst = dest + size_t{reversed ? count - 1 - i : i} * stride;
    if (spp_ == 1) {
      std::memcpy(dst, src, rowBytes);
    } else if (spp_ == 2) {  // grey and alpha
      for (size_t x = 0; x < width_; ++x) dst[x] = src[2 * x];
    } else {  // red, green, blue and perhaps alpha, delivered blue, green, red
      for (size_t x = 0; x < width_; ++x) {
        dst[3 * x] = src[x * spp_ + 2];
        dst[3 * x + 1] = src[x * spp_ + 1];
        dst[3 * x + 2] = src[x * spp_];
      }
    }
    std::memset(dst + rowBytes, 0, stride - rowBytes);
    if (mirror_) TiffRowReader::mirrorRow(dst, width_, bitsPerPixel_);
  }
  return Status::Ok();
}

}  // namespace vexlor
