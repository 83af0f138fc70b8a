// Dialog 130: layout in dialog units and the exchange of its three integers.
#include "sample/raw_image_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "sample/dialog_units.h"

namespace vexlor::sample {
namespace {

// These ids become object names, so dlgItem can find each edit by its number.
constexpr int kIdWidth = 1025, kIdHeight = 1026, kIdBands = 1028;

}  // namespace

CRawImageDlg::CRawImageDlg(Reporter& reporter, QWidget* parent) : QDialog(parent), reporter_(reporter) {
  setWindowTitle(QStringLiteral("数据参数设置"));
  const QFont font = templateFont(QStringLiteral("宋体"), 9);
  setFont(font);
  const DialogUnits du(font);
  // With 6-pixel letters and 12-pixel lines, 183 by 79 dialog units become (1098 + 2) / 4 = 275 by
  // (948 + 4) / 8 = 119 pixels.
  setFixedSize(du.size(183, 79));

  // Each label is 8 units high and is created with the dialog as its parent.
  const auto label = [&](const QString& text, int x, int y, int w) {
    (new QLabel(text, this))->setGeometry(du.rect(x, y, w, 8));
  };
  // Edits sit 2 units above their labels, so 12-unit boxes centre on the 8-unit text.
  const auto edit = [&](int id, int y) {
    auto* e = new QLineEdit(QStringLiteral("0"), this);
    e->setObjectName(QString::number(id));
    e->setGeometry(du.rect(78, y, 50, 12));
    return e;
  };
  label(QStringLiteral("宽度(iImgWidth)"), 10, 12, 66);
  widthEdit_ = edit(kIdWidth, 10);
  label(QStringLiteral("像素"), 132, 12, 20);
  label(QStringLiteral("高度(iImgHeight)"), 10, 30, 66);
  heightEdit_ = edit(kIdHeight, 28);
  label(QStringLiteral("像素"), 132, 30, 20);
  label(QStringLiteral("波段数(iBands)"), 10, 48, 66);
  bandsEdit_ = edit(kIdBands, 46);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  // The name "1" lets dlgItem(1) return the OK button.
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  ok->setGeometry(du.rect(134, 60, 42, 14));
  connect(ok, &QPushButton::clicked, this, &CRawImageDlg::accept);
}

// Only direct children are searched, and a null result means no child has that id.
QWidget* CRawImageDlg::dlgItem(int id) const { return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly); }

void CRawImageDlg::accept() {
  int values[3];
  QLineEdit* edits[] = {widthEdit_, heightEdit_, bandsEdit_};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    // Surrounding spaces are allowed, but "12.5", an empty text or a number outside int's range
    // fails.
    values[i] = edits[i]->text().trimmed().toInt(&ok);
    if (!ok) {
      // QtReporter turns the empty caption into the application's name.
      reporter_.messageBox("请输入一个整数。", "");
      edits[i]->setFocus();
      edits[i]->selectAll();
      return;
    }
  }
  // Values are stored only after all three texts parse, so a refused entry leaves the previous
  // values unchanged.
  width_ = values[0];
  height_ = values[1];
  bands_ = values[2];
  QDialog::accept();
}

}  // namespace vexlor::sample
