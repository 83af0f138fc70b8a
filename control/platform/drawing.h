// Drawing surfaces a control paints on, and an in-memory raster one that tests and headless
// hosts can inspect pixel by pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace vexlor::ole {

using Color = uint32_t;  // 0xRRGGBB
inline constexpr Color kWhite = 0xFFFFFF;
inline constexpr Color kBlack = 0x000000;

// Right and bottom edges are exclusive.
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  constexpr int32_t width() const { return right - left; }
  constexpr int32_t height() const { return bottom - top; }
  constexpr bool empty() const { return right <= left || bottom <= top; }
};

class DrawingSurface {
 public:
  virtual ~DrawingSurface() = default;
  virtual void fillRect(const Rect& rect, Color brush) = 0;
  // Fills the ellipse inscribed in rect with the current brush and outlines it with the pen.
  virtual void ellipse(const Rect& rect) = 0;

  Color pen() const { return pen_; }
  Color brush() const { return brush_; }
  void setPen(Color c) { pen_ = c; }
  void setBrush(Color c) { brush_ = c; }

 private:
  // A fresh surface draws with a black pen and a white brush.
  Color pen_ = kBlack;
  Color brush_ = kWhite;
};

class RasterSurface final : public DrawingSurface {
 public:
  RasterSurface(int32_t width, int32_t height, Color background);

  void fillRect(const Rect& rect, Color brush) override;
  void ellipse(const Rect& rect) override;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Pixels outside the surface read as the background.
  Color at(int32_t x, int32_t y) const;

 private:
  void set(int32_t x, int32_t y, Color c);

  int32_t width_, height_;
  Color background_;
  std::vector<Color> pixels_;
};

}  // namespace vexlor::ole
