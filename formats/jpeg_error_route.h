// libjpeg's error manager as this component uses it: the library's messages go to the
// reporter, and a fatal error jumps back to the one function that made the library calls.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "base/report.h"

namespace vexlor {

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
jpeg_error_mgr* routeJpegErrors(JpegErrorRoute* route);

}  // namespace vexlor
