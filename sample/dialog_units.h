// Dialog templates give geometry in dialog units: a quarter of the dialog font's average
// letter width across, an eighth of its line height down. This converts them to pixels.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

namespace vexlor::sample {

class DialogUnits {
 public:
  // Base units of font as the template's font: average width of the 52 Latin letters rounded
  // to the nearest pixel, and the font's line height.
  explicit DialogUnits(const QFont& font);

  int x(int du) const { return (du * baseX_ + 2) / 4; }
  int y(int du) const { return (du * baseY_ + 4) / 8; }
  // Edges are converted, not sizes, so adjacent items stay adjacent.
  QRect rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(left + width) - x(left), y(top + height) - y(top));
  }
  QSize size(int width, int height) const { return QSize(x(width), y(height)); }

  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_, baseY_;
};

// The font a template names at its point size. Where the named face is missing the CJK
// faces Debian packages stand in, so Chinese texts always have glyphs.
QFont templateFont(const QString& family, int pointSize);

}  // namespace vexlor::sample
