// The sample's sink for the control's messages: message boxes become Qt message boxes, and a
// box that carries one of the control's dialog resources (its about box) is shown laid out
// as that dialog. Printed lines go to standard output.
#pragma once

#include <QPointer>
#include <QWidget>

#include "base/report.h"
#include "control/platform/resources.h"

namespace vexlor::sample {

class QtReporter final : public Reporter {
 public:
  // The window message boxes are modal to; none makes them application-modal.
  void setParent(QWidget* parent) { parent_ = parent; }
  // The control's resources, which stay valid while the control lives; null forgets them.
  void setResources(const ole::ModuleResources* resources) { resources_ = resources; }

  void messageBox(std::string_view text, std::string_view caption) override;
  void print(std::string_view text) override;

 private:
  QPointer<QWidget> parent_;
  const ole::ModuleResources* resources_ = nullptr;
};

}  // namespace vexlor::sample
