// Raster drawing: rectangles and inscribed ellipses, clipped to the surface.
#include "control/platform/drawing.h"

#include <algorithm>

namespace vexlor::ole {

RasterSurface::RasterSurface(int32_t width, int32_t height, Color background)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      background_(background),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), background) {}

Color RasterSurface::at(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return background_;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void RasterSurface::set(int32_t x, int32_t y, Color c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = c;
}

void RasterSurface::fillRect(const Rect& r, Color brush) {
  const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, width_);
  const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, height_);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) set(x, y, brush);
}

void RasterSurface::ellipse(const Rect& r) {
  if (r.empty()) return;
  // A pixel belongs to the ellipse when its centre lies inside the ellipse that touches the
  // rectangle's outer edges; a pixel inside with a 4-neighbour outside is on the outline.
  const double cx = (double(r.left) + double(r.right)) / 2, cy = (double(r.top) + double(r.bottom)) / 2;
  const double rx = double(r.width()) / 2, ry = double(r.height()) / 2;
  const auto inside = [&](int32_t x, int32_t y) {
    const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
  };
  const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, width_);
  const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, height_);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      if (!inside(x, y)) continue;
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      set(x, y, edge ? pen() : brush());
    }
  }
}

}  // namespace vexlor::ole
