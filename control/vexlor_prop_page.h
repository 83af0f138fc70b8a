// The control's one property page: caption "General" and a dialog with no bound properties.
#pragma once

#include <string_view>

#include "control/platform/control.h"

namespace vexlor {

class CVexlorPropPage final : public ole::PropertyPage {
 public:
  explicit CVexlorPropPage(ole::ControlModule& module);

  static ole::Unknown* create(ole::ControlModule& module);
  static void updateRegistry(ole::RegistryData& data, bool registering, std::string_view modulePath);
};

}  // namespace vexlor
