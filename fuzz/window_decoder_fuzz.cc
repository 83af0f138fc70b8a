// Opens arbitrary bytes as a compressed file of either form and decodes a few windows of the
// image its headers describe (clipped to keep memory small), and its preview.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/window_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char dir[] = "/tmp/vexlor-fuzz-XXXXXX";
  if (!mkdtemp(dir)) return 0;
  const std::string in = std::string(dir) + "/in";
  if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    vexlor::WindowDecoder d;
    if (d.open(in).ok()) {
      const uint32_t w = d.info().width, h = d.info().height;
      struct Window {
        uint32_t x, y, w, h;
      };
      for (const Window win : {Window{0, 0, std::min(w, 300u), std::min(h, 300u)},
                               Window{w / 2, h / 2, std::min(w - w / 2, 77u), std::min(h - h / 2, 5u)},
                               Window{w - 1, h - 1, 1, 1}, Window{w - 1, 0, 2, 1}}) {
        std::vector<uint8_t> out(static_cast<size_t>(d.windowRowBytes(win.w)) * win.h + 1);
        (void)d.decode(win.x, win.y, win.w, win.h, out);
      }
      vexlor::StreamedPreview preview;
      (void)d.readPreview(&preview);
    }
  }
  std::remove(in.c_str());
  rmdir(dir);
  return 0;
}
