// libjpeg's messages routed to the reporter; fatal errors jump back to the caller's recovery point.
#include "formats/jpeg_error_route.h"

#include <string_view>

#include "formats/messages.h"

namespace vexlor {
namespace {

extern "C" void outputMessage(j_common_ptr cinfo) {
  auto* route = reinterpret_cast<JpegErrorRoute*>(cinfo->err);
  if (route->reporter == nullptr) return;
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  route->reporter->messageBox(std::string_view(text), formatmsg::kJpegErrorTitle);
}

// Never returns into the library.
extern "C" [[noreturn]] void errorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<JpegErrorRoute*>(cinfo->err)->recovery, 1);
}

}  // namespace

jpeg_error_mgr* routeJpegErrors(JpegErrorRoute* route) {
  jpeg_error_mgr* err = jpeg_std_error(&route->pub);
  err->output_message = outputMessage;
  err->error_exit = errorExit;
  return err;
}

}  // namespace vexlor
