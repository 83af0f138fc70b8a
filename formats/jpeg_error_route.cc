// libjpeg's messages routed to the reporter; fatal errors jump back to the caller's recovery point.
#include "formats/jpeg_error_route.h"

#include <string_view>

#include "base/shared_library.h"
#include "formats/messages.h"

namespace vexlor {
namespace {

// Replaces the library's message output: the message is formatted into a local buffer and shown
// through the route's reporter under the JPEG error caption. errorExit calls it before jumping, so
// fatal messages reach the reporter too.
extern "C" void outputMessage(j_common_ptr cinfo) {
  // The cast holds because cinfo->err points at route->pub, the route's first member, as
  // routeJpegErrors arranges.
  auto* route = reinterpret_cast<JpegErrorRoute*>(cinfo->err);
  // With no reporter the message is not even formatted; errorExit still jumps afterwards.
  if (route->reporter == nullptr) return;
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  route->reporter->messageBox(std::string_view(text), formatmsg::kJpegErrorTitle);
}

// Never returns into the library.
extern "C" [[noreturn]] void errorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  // Makes the caller's setjmp return 1. The function that called setjmp must still be running, or
  // the jump is undefined.
  std::longjmp(reinterpret_cast<JpegErrorRoute*>(cinfo->err)->recovery, 1);
}

// The && chain stops at the first symbol bindSymbol cannot bind and yields false, so the later
// fields of j are left unset.
bool bindLibjpeg(void* h, Libjpeg* j) {
  return bindSymbol(h, "jpeg_std_error", &j->stdError) &&
         bindSymbol(h, "jpeg_CreateCompress", &j->createCompress) &&
         bindSymbol(h, "jpeg_CreateDecompress", &j->createDecompress) &&
         bindSymbol(h, "jpeg_destroy_compress", &j->destroyCompress) &&
         bindSymbol(h, "jpeg_destroy_decompress", &j->destroyDecompress) &&
         bindSymbol(h, "jpeg_stdio_dest", &j->stdioDest) &&
         bindSymbol(h, "jpeg_set_defaults", &j->setDefaults) &&
         bindSymbol(h, "jpeg_set_quality", &j->setQuality) &&
         bindSymbol(h, "jpeg_start_compress", &j->startCompress) &&
         bindSymbol(h, "jpeg_write_scanlines", &j->writeScanlines) &&
         bindSymbol(h, "jpeg_finish_compress", &j->finishCompress) &&
         bindSymbol(h, "jpeg_mem_src", &j->memSrc) &&
         bindSymbol(h, "jpeg_read_header", &j->readHeader) &&
         bindSymbol(h, "jpeg_start_decompress", &j->startDecompress) &&
         bindSymbol(h, "jpeg_read_scanlines", &j->readScanlines) &&
         bindSymbol(h, "jpeg_read_coefficients", &j->readCoefficients) &&
         bindSymbol(h, "jpeg_finish_decompress", &j->finishDecompress);
}

}  // namespace

const Libjpeg* libjpeg() { return loadedLibrary<Libjpeg, bindLibjpeg>(VEXLOR_LIBJPEG_NAME); }

jpeg_error_mgr* routeJpegErrors(const Libjpeg& lib, JpegErrorRoute* route) {
  // jpeg_std_error fills route->pub with the library defaults and returns its address, so the
  // handlers above can cast it back to the route.
  jpeg_error_mgr* err = lib.stdError(&route->pub);
  // Set only after jpeg_std_error, which installs the defaults over every handler.
  err->output_message = outputMessage;
  err->error_exit = errorExit;
  return err;
}

}  // namespace vexlor
