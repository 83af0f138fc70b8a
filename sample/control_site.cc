// Painting the control through a QPainter-backed drawing surface.
#include "sample/control_site.h"

#include <QPainter>

#include "control/platform/drawing.h"

namespace vexlor::sample {
namespace {

// The colour value is taken as a QRgb, so red is read from bits 16 to 23, green from 8 to 15 and
// blue from 0 to 7.
QColor colour(ole::Color c) { return QColor::fromRgb(static_cast<QRgb>(c)); }

class PainterSurface final : public ole::DrawingSurface {
 public:
  explicit PainterSurface(QPainter& painter) : painter_(painter) {}

  void fillRect(const ole::Rect& r, ole::Color brush) override {
    // Empty rectangles draw nothing.
    if (!r.empty()) painter_.fillRect(QRect(r.left, r.top, r.width(), r.height()), colour(brush));
  }
  // The outline runs along the rectangle's outermost pixels, inside its exclusive edges.
  void ellipse(const ole::Rect& r) override {
    if (r.empty()) return;
    painter_.setPen(colour(pen()));
    painter_.setBrush(colour(brush()));
    // A half-pixel inset puts the pen on pixel centres: Rect{0, 0, 100, 50} becomes QRectF(0.5,
    // 0.5, 99, 49), whose outline covers pixels 0 to 99 across.
    painter_.drawEllipse(QRectF(r.left + 0.5, r.top + 0.5, r.width() - 1.0, r.height() - 1.0));
  }

 private:
  QPainter& painter_;
};

}  // namespace

ControlSite::ControlSite(ole::OleObject* object, QWidget* parent) : QWidget(parent), object_(object) {}

QSize ControlSite::extentInPixels() const {
  if (!object_) return {};
  const ole::Extent e = object_->extent();
  // There are 2540 hundredths of a millimetre to the inch, and adding 1270 rounds to the nearest
  // pixel: 2540 at 96 dpi gives 245110 / 2540, which is 96.
  return QSize((e.width * logicalDpiX() + 1270) / 2540, (e.height * logicalDpiY() + 1270) / 2540);
}

void ControlSite::paintEvent(QPaintEvent*) {
  if (!object_) return;
  QPainter painter(this);
  PainterSurface surface(painter);
  (void)object_->draw(surface, ole::Rect{0, 0, width(), height()});
}

}  // namespace vexlor::sample
