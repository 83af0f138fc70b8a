// Message boxes and resource dialogs shown with Qt.
#include "sample/qt_reporter.h"

#include <QApplication>
#include <QMessageBox>

#include "sample/resource_dialog.h"

namespace vexlor::sample {

void QtReporter::messageBox(std::string_view text, std::string_view caption) {
  if (resources_) {
    for (const ole::DialogResource& dialog : resources_->dialogs) {
      if (!dialog.child && dialog.caption == caption && ole::dialogText(dialog) == text) {
        showResourceDialog(dialog, *resources_, parent_);
        return;
      }
    }
  }
  // A box without a caption of its own carries the program's name.
  const QString title = caption.empty() ? QApplication::applicationName()
                                        : QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  QMessageBox box(QMessageBox::Warning, title, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok, parent_);
  box.exec();
}

void QtReporter::print(std::string_view text) { consoleReporter().print(text); }

}  // namespace vexlor::sample
