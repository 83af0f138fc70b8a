// Where the control's window lives in the sample: a widget that paints through the control's
// own drawing (a white rectangle with an inscribed ellipse) onto a QPainter.
#pragma once

#include <QWidget>

#include "control/platform/interfaces.h"

namespace vexlor::sample {

class ControlSite final : public QWidget {
 public:
  // object may be null (a control without a container side); the site then stays blank.
  ControlSite(ole::OleObject* object, QWidget* parent);

  // The control's extent (hundredths of a millimetre) in pixels at this widget's resolution.
  QSize extentInPixels() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ole::OleObject* object_;
};

}  // namespace vexlor::sample
