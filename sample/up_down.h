// An up-down control: a pair of arrow buttons stepping a position through a range, for an
// edit beside it to show. Up raises the position. Setting the position from code sends no
// signal, as with the dialog's other controls.
#pragma once

#include <QToolButton>
#include <QWidget>

namespace vexlor::sample {

class UpDown final : public QWidget {
  Q_OBJECT

 public:
  explicit UpDown(QWidget* parent);

  void setRange(int lower, int upper);
  void setPosition(int position);
  int position() const { return position_; }
  int lower() const { return lower_; }
  int upper() const { return upper_; }

  // Moves by steps as one user action; sends positionChanged when the position changes.
  void step(int steps);

 signals:
  void positionChanged(int position);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
  int lower_ = 0, upper_ = 100, position_ = 0;
};

}  // namespace vexlor::sample
