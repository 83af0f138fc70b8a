// libjpeg's error manager as this component uses it: the library's messages go to the
// reporter, and a fatal error jumps back to the one function that made the library calls.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "base/report.h"

namespace vexlor {

// The libjpeg functions this component calls. libjpeg is loaded the first time a file needs it
// (a JPEG file to write, one the baseline decoder leaves to it), not linked: linked, every
// program using libvexlor would load it at start.
struct Libjpeg {
  decltype(&jpeg_std_error) stdError;
  decltype(&jpeg_CreateCompress) createCompress;
  decltype(&jpeg_CreateDecompress) createDecompress;
  decltype(&jpeg_destroy_compress) destroyCompress;
  decltype(&jpeg_destroy_decompress) destroyDecompress;
  decltype(&jpeg_stdio_dest) stdioDest;
  decltype(&jpeg_set_defaults) setDefaults;
  decltype(&jpeg_set_quality) setQuality;
  decltype(&jpeg_start_compress) startCompress;
  decltype(&jpeg_write_scanlines) writeScanlines;
  decltype(&jpeg_finish_compress) finishCompress;
  decltype(&jpeg_mem_src) memSrc;
  decltype(&jpeg_read_header) readHeader;
  decltype(&jpeg_start_decompress) startDecompress;
  decltype(&jpeg_read_scanlines) readScanlines;
  decltype(&jpeg_read_coefficients) readCoefficients;
  decltype(&jpeg_finish_decompress) finishDecompress;
};

// libjpeg's functions; null where it cannot be loaded.
const Libjpeg* libjpeg();

// `pub` comes first so that the library's error-manager pointer converts back to the route.
struct JpegErrorRoute {
  jpeg_error_mgr pub;
  std::jmp_buf recovery;
  Reporter* reporter;  // null: the messages are dropped
};

// The standard error manager with message output routed to route->reporter (caption
// "JPEG Error") and fatal errors shown there, then jumping to route->recovery. The function
// that sets the recovery point makes every library call of one image, and nothing with a
// destructor lives in the frames the jump leaves.
jpeg_error_mgr* routeJpegErrors(const Libjpeg& lib, JpegErrorRoute* route);

}  // namespace vexlor
