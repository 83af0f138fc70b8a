// The JPEG files the baseline decoder leaves to libjpeg: progressive, extended, arithmetic-coded
// and multi-scan files read as coefficients, four-component files decoded to CMYK.
#include <csetjmp>
#include <cstring>

#include "formats/jpeg_decoder.h"
#include "formats/jpeg_error_route.h"
#include "formats/messages.h"

// After jpeglib.h: the message codes.
#include <jerror.h>

namespace vexlor {
namespace {

// No encoder writes more scans than this; a file that has more only costs time.
constexpr int kMaxScans = 1000;

// The error route with what stopped the library, when this code stopped it.
struct DecodeRoute {
  JpegErrorRoute route;
  jpeg_progress_mgr progress;
  Status own;  // Ok unless this code refused the file
};

DecodeRoute* decodeRoute(j_common_ptr cinfo) { return reinterpret_cast<DecodeRoute*>(cinfo->err); }

// Warnings that mean the data is damaged end the decoding as errors do; the others (about
// markers the file need not have) are passed over.
extern "C" void emitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA: (*cinfo->err->error_exit)(cinfo); break;
    default: break;
  }
}

extern "C" void countScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  DecodeRoute* route = decodeRoute(cinfo);
  route->own = Corrupt("JPEG file has more scans than any encoder writes");
  std::longjmp(route->route.recovery, 1);
}

// CMYK samples as libjpeg's own tools turn them into colour, stored blue, green, red.
void cmykRowToBgr(const JSAMPLE* cmyk, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, dst += 3) {
    const uint32_t k = cmyk[3];
    dst[0] = static_cast<uint8_t>((cmyk[2] * k + 127) / 255);
    dst[1] = static_cast<uint8_t>((cmyk[1] * k + 127) / 255);
    dst[2] = static_cast<uint8_t>((cmyk[0] * k + 127) / 255);
  }
}

// Every library call of one file, and the recovery point for them. Nothing with a destructor
// lives in this frame, and the library calls none of ours that has one, so the jump skips no
// clean-up; the caller owns `coefficients` and `cmyk`. Fills `coefficients` (one or three
// components) or `cmyk` (four components). False after a fatal error or a refusal (the object
// destroyed by then, the reason in the route).
bool readWithLibrary(const Libjpeg* lib, jpeg_decompress_struct* cinfo, DecodeRoute* route, const uint8_t* data,
                     size_t size, const ImageLimits* limits, JpegCoefficients* coefficients, DecodedJpeg* cmyk) {
  cinfo->err = routeJpegErrors(*lib, &route->route);
  cinfo->err->emit_message = emitMessage;
  if (setjmp(route->route.recovery) != 0) {
    lib->destroyDecompress(cinfo);
    return false;
  }
  lib->createDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  route->progress.progress_monitor = countScans;
  cinfo->progress = &route->progress;
  cinfo->mem->max_memory_to_use = static_cast<long>(limits->maxMemory);
  lib->memSrc(cinfo, data, static_cast<unsigned long>(size));
  if (lib->readHeader(cinfo, TRUE) != JPEG_HEADER_OK) {
    route->own = Corrupt("JPEG file holds tables but no image");
    lib->destroyDecompress(cinfo);
    return false;
  }
  const uint32_t width = cinfo->image_width, height = cinfo->image_height;
  if (!limits->fits(width, height, 3)) {
    route->own = Unsupported("JPEG image exceeds the size limits");
    lib->destroyDecompress(cinfo);
    return false;
  }
  const int components = cinfo->num_components;
  if (components == 4) {
    cinfo->out_color_space = JCS_CMYK;  // YCCK files are turned into CMYK by the library
    lib->startDecompress(cinfo);
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, width * 4, 1);
    cmyk->width = width;
    cmyk->height = height;
    cmyk->stride = static_cast<uint32_t>((uint64_t{width} * 24 + 31) / 32 * 4);
    cmyk->pixels.assign(size_t{cmyk->stride} * height, 0);
    while (cinfo->output_scanline < height) {
      const uint32_t y = cinfo->output_scanline;
      lib->readScanlines(cinfo, row, 1);
      cmykRowToBgr(row[0], cmyk->pixels.data() + size_t{height - 1 - y} * cmyk->stride, width);
    }
  } else if (components == 1 || components == 3) {
    jvirt_barray_ptr* arrays = lib->readCoefficients(cinfo);
    coefficients->width = width;
    coefficients->height = height;
    coefficients->components = components;
    for (int ci = 0; ci < components; ++ci) {
      const jpeg_component_info& info = cinfo->comp_info[ci];
      JpegCoefficients::Component& c = coefficients->comps[static_cast<size_t>(ci)];
      if (info.quant_table == nullptr) {
        route->own = Corrupt("JPEG component appears in no scan");
        lib->destroyDecompress(cinfo);
        return false;
      }
      c.h = info.h_samp_factor;
      c.v = info.v_samp_factor;
      for (size_t k = 0; k < 64; ++k) c.quant[k] = info.quant_table->quantval[k];
      c.blocksWide = info.width_in_blocks;
      c.blocksHigh = info.height_in_blocks;
      c.coef.assign(static_cast<size_t>(c.blocksWide * c.blocksHigh * 64), 0);
      for (JDIMENSION r = 0; r < info.height_in_blocks; ++r) {
        JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[ci], r, 1,
                                                              FALSE);
        std::memcpy(c.coef.data() + size_t{r} * c.blocksWide * 64, rows[0], size_t{info.width_in_blocks} * sizeof(JBLOCK));
      }
    }
  } else {
    route->own = Unsupported("JPEG files with other than 1, 3 or 4 components are not supported");
    lib->destroyDecompress(cinfo);
    return false;
  }
  lib->finishDecompress(cinfo);
  lib->destroyDecompress(cinfo);
  return true;
}

// Why the library stopped, from its message code.
Status libraryFailure(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: return OutOfMemory("the JPEG library could not have the memory it needs");
    case JERR_SOF_UNSUPPORTED:
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
    case JERR_COMPONENT_COUNT: return Unsupported("the JPEG library does not decode this kind of file");
    default: return Corrupt("the JPEG library found the file damaged");
  }
}

}  // namespace

Status decodeJpegThroughLibrary(std::span<const uint8_t> file, DecodedJpeg& out, const ImageLimits& limits,
                                Reporter* reporter) {
  static_assert(sizeof(JCOEF) == sizeof(int16_t));
  out = DecodedJpeg{};
  const Libjpeg* const lib = libjpeg();
  if (lib == nullptr) return Unsupported(formatmsg::kNoLibjpeg);
  jpeg_decompress_struct cinfo;
  DecodeRoute route;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&route.route, 0, sizeof route.route);
  std::memset(&route.progress, 0, sizeof route.progress);
  route.route.reporter = reporter;
  JpegCoefficients coefficients;
  if (!readWithLibrary(lib, &cinfo, &route, file.data(), file.size(), &limits, &coefficients, &out)) {
    out = DecodedJpeg{};
    return route.own.ok() ? libraryFailure(route.route.pub.msg_code) : route.own;
  }
  if (coefficients.components == 0) return Status::Ok();  // CMYK, already in `out`
  return reconstructJpeg(coefficients, out, limits);
}

}  // namespace vexlor
