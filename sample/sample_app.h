// CSampleApp: starts the sample. It creates the control by class id from the registry store,
// shows the main dialog modally with the control's messages as Qt dialogs, and ends when the
// dialog closes.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

#include "control/platform/hresult.h"

namespace vexlor::sample {

class CSampleApp final : public QApplication {
 public:
  CSampleApp(int& argc, char** argv);
  // Runs the program; the exit status: 0 after the dialog, 1 when the control is missing.
  int InitInstance();
};

// What the program says when the control cannot be created: what went wrong and how to
// register the module.
QString controlUnavailableMessage(ole::HResult result, const std::string& why, const std::string& storePath);

}  // namespace vexlor::sample
