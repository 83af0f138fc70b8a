// Opens arbitrary bytes as a compressed file of either form, and as a bare stream, and decodes
// a few windows of the image its headers describe (clipped to keep memory small), in coded
// rows and in picture rows, and its preview.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/random_access_input.h"
#include "codec/window_decoder.h"

namespace {

void decodeSome(vexlor::WindowDecoder& d) {
  const uint32_t w = d.info().sourceWidth, h = d.info().height;
  struct Window {
    uint32_t x, y, w, h;
  };
  for (const Window win : {Window{0, 0, std::min(w, 300u), std::min(h, 300u)},
                           Window{w / 2, h / 2, std::min(w - w / 2, 77u), std::min(h - h / 2, 5u)},
                           Window{w - 1, h - 1, 1, 1}, Window{w - 1, 0, 2, 1}}) {
    std::vector<uint8_t> out(static_cast<size_t>(d.windowRowBytes(win.w)) * win.h + 1);
    (void)d.decode(win.x, win.y, win.w, win.h, out);
    (void)d.decodePicture(win.x, win.y, win.w, win.h, out);
  }
  vexlor::StreamedPreview preview;
  (void)d.readPreview(&preview);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexlor::WindowDecoder d;
  if (d.open(vexlor::memoryInput({data, size})).ok()) decodeSome(d);
  if (d.openStream(vexlor::memoryInput({data, size})).ok()) decodeSome(d);
  return 0;
}
