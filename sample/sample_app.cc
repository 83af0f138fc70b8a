// Start-up of the sample: the registry store, the control, the reporter and the dialog.
#include "sample/sample_app.h"

#include "control/platform/registry.h"
#include "sample/qt_reporter.h"
#include "sample/sample_dlg.h"
#include "sample/vexlor_control.h"

namespace vexlor::sample {

CSampleApp::CSampleApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Vexlor_Sample"));
}

QString controlUnavailableMessage(ole::HResult result, const std::string& why, const std::string& storePath) {
  // Class-not-registered gets a fixed sentence; any other failure quotes why.
  QString text = result == ole::kClassNotRegistered
                     ? QStringLiteral("Vexlor 控件尚未注册。")
                     : QStringLiteral("无法创建 Vexlor 控件：%1。").arg(QString::fromStdString(why));
  // The store path is always appended, and it is empty when no default path could be found.
  text += QStringLiteral("\n\n注册表：%1\n\n请先运行 “vexlor register” 注册控件模块 Vexlor.so，"
                         "再启动本程序；在源代码目录中运行 “make sample” 会完成这两步。")
              .arg(QString::fromStdString(storePath));
  return text;
}

namespace {

// Said in a message box and on standard error, for a start from a terminal.
void startFailure(QtReporter& reporter, const QString& text) {
  consoleReporter().messageBox(text.toStdString(), "Vexlor_Sample");
  reporter.messageBox(text.toStdString(), "");
}

}  // namespace

int CSampleApp::InitInstance() {
  QtReporter reporter;
  std::string storePath;
  // Without a store path no control can be looked up, so start fails with kFail and exit status 1.
  if (const Status s = ole::RegistryStore::defaultPath(&storePath); !s.ok()) {
    startFailure(reporter, controlUnavailableMessage(ole::kFail, s.message(), ""));
    return 1;
  }
  CVexlor control;
  std::string why;
  if (const ole::HResult h = control.create(ole::RegistryStore(storePath), &why); ole::failed(h)) {
    startFailure(reporter, controlUnavailableMessage(h, why, storePath));
    return 1;
  }
  CSampleDlg dialog(control, reporter);
  // From here on, the reporter's message boxes belong to the main dialog.
  reporter.setParent(&dialog);
  if (control.oleObject()) reporter.setResources(&control.oleObject()->resources());
  dialog.exec();
  // The control is destroyed at the end of this scope, before the reporter, so the reporter must
  // drop its pointer to the control's resources first.
  reporter.setResources(nullptr);
  return 0;
}

}  // namespace vexlor::sample
