// The up-down control's buttons, keys and wheel.
#include "sample/up_down.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>

namespace vexlor::sample {

UpDown::UpDown(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  // Strong focus lets the widget take arrow and page keys. The buttons take no focus, so clicking
  // them leaves focus here.
  setFocusPolicy(Qt::StrongFocus);
  for (QToolButton* b : {up_, down_}) {
    // Auto-repeat makes a held button click repeatedly, one step per click.
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(false);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  connect(up_, &QToolButton::clicked, this, [this] { step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDown::setRange(int lower, int upper) {
  // Reversed bounds are swapped: setRange(20, 10) gives 10 to 20, and the position is clamped into
  // it with no signal.
  lower_ = std::min(lower, upper);
  upper_ = std::max(lower, upper);
  position_ = std::clamp(position_, lower_, upper_);
}

void UpDown::setPosition(int position) { position_ = std::clamp(position, lower_, upper_); }

void UpDown::step(int steps) {
  // The result is clamped: from 1995 with an upper bound of 2000, step(10) gives 2000. A step that
  // stays on the bound sends nothing.
  const int next = std::clamp(position_ + steps, lower_, upper_);
  if (next == position_) return;
  position_ = next;
  emit positionChanged(position_);
}

void UpDown::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up: step(1); break;
    case Qt::Key_Down: step(-1); break;
    case Qt::Key_PageUp: step(10); break;
    case Qt::Key_PageDown: step(-10); break;
    // Other keys go to the base class and are not accepted here.
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void UpDown::wheelEvent(QWheelEvent* event) {
  // One notch is 120 units, so 240 gives two steps, and smaller touchpad deltas truncate to 0 but
  // are still accepted.
  const int notches = event->angleDelta().y() / 120;
  if (notches != 0) step(notches);
  event->accept();
}

void UpDown::resizeEvent(QResizeEvent*) {
  // With an odd height, the lower button gets the extra pixel: height 13 gives 6 and 7.
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

}  // namespace vexlor::sample
