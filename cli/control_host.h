// How the command-line host reaches the control: it loads the control module and asks the
// module's class factory for a control, then calls its methods by dispatch id.
#pragma once

#include <span>
#include <string>

#include "control/platform/activation.h"

namespace vexlor::cli {

// The module installed with the program (../lib/vexlor/Vexlor.so from the program's own folder),
// else the one the build put at ../lib/Vexlor.so.
std::string installedModulePath();

// "<what the result means> (0x80004005)".
std::string hresultText(ole::HResult h);

class ControlHost {
 public:
  // Loads the module at modulePath and creates a control; *why says what failed.
  bool open(const std::string& modulePath, std::string* why);

  ole::HResult invoke(ole::DispId id, std::span<const ole::Variant> args, ole::Variant* result);
  // The container side of the control (reporter, drawing, persistence).
  ole::Ref<ole::OleObject> object() const { return control_.query<ole::OleObject>(); }

 private:
  ole::LoadedModule module_;  // declared first: the control is released before the module goes
  ole::Ref<ole::Dispatch> control_;
};

}  // namespace vexlor::cli
