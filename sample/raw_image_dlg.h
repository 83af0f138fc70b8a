// Dialog 130, "数据参数设置": the width, height and band count of a raw image, asked before the
// raw tab's memory methods run.
#pragma once

#include <QDialog>
#include <QLineEdit>

#include "base/report.h"

namespace vexlor::sample {

class CRawImageDlg final : public QDialog {
 public:
  // Texts that are not whole numbers are refused through reporter when OK is pressed.
  CRawImageDlg(Reporter& reporter, QWidget* parent);

  int imgWidth() const { return width_; }
  int imgHeight() const { return height_; }
  int bands() const { return bands_; }

  QWidget* dlgItem(int id) const;

  // OK takes the three numbers; it stays open on a text that is not a whole number.
  void accept() override;

 private:
  Reporter& reporter_;
  QLineEdit* widthEdit_;
  QLineEdit* heightEdit_;
  QLineEdit* bandsEdit_;
  int width_ = 0, height_ = 0, bands_ = 0;
};

}  // namespace vexlor::sample
