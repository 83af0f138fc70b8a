// The module Vexlor.so: its one module object with the two class factories, and the four
// entry points hosts find with dlsym. Nothing thrown inside crosses them.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <array>
#include <string>

#include "control/platform/module.h"
#include "control/platform/module_exports.h"
#include "control/vexlor_ctrl.h"
#include "control/vexlor_ids.h"
#include "control/vexlor_prop_page.h"
#include "control/vexlor_resources.h"

namespace vexlor {
namespace {

// Owns the two class factories, one for the control and one for the property page, and hands them
// to every entry point as one span.
class CVexlor final : public ole::ControlModule {
 public:
  CVexlor()
      : control_(*this, kClsidVexlorCtrl, &CVexlorCtrl::create, &CVexlorCtrl::updateRegistry),
        page_(*this, kClsidVexlorPropPage, &CVexlorPropPage::create, &CVexlorPropPage::updateRegistry) {}

  std::span<ole::ObjectFactory* const> factories() { return factories_; }

 private:
  ole::ObjectFactory control_;
  ole::ObjectFactory page_;
  // Holds pointers to the members above, which are declared first so they exist before this is
  // built. A copy would still point at the source's members.
  std::array<ole::ObjectFactory*, 2> factories_{&control_, &page_};
};

CVexlor& theModule() {
  // Built on the first call from any entry point; C++ makes that first construction thread-safe.
  static CVexlor module;
  return module;
}

// The absolute file name this module was loaded from.
bool modulePath(std::string* out) {
  Dl_info info{};
  // theModule serves only as an address inside this module, so dladdr reports the file this module
  // was loaded from. The call fails when dladdr finds nothing or gives no file name.
  if (dladdr(reinterpret_cast<void*>(&theModule), &info) == 0 || !info.dli_fname) return false;
  char resolved[PATH_MAX];
  // realpath makes the name absolute and resolves symbolic links, so the registered path does not
  // depend on the host's working directory.
  if (!realpath(info.dli_fname, resolved)) return false;
  *out = resolved;
  return true;
}

}  // namespace
}  // namespace vexlor

using vexlor::ole::HResult;

VEXLOR_MODULE_EXPORT HResult DllRegisterServer() noexcept {
  try {
    std::string store, path;
    // Failing to find either the store or this module's path is reported as kSelfRegTypeLib.
    if (!vexlor::ole::RegistryStore::defaultPath(&store).ok() || !vexlor::modulePath(&path))
      return vexlor::ole::kSelfRegTypeLib;
    auto& module = vexlor::theModule();
    return module.registerServer(store, module.factories(), vexlor::vexlorTypeLibrary(), path);
  } catch (...) {
    // Any exception maps to kOutOfMemory; letting it escape a noexcept function would terminate
    // the host.
    return vexlor::ole::kOutOfMemory;
  }
}

VEXLOR_MODULE_EXPORT HResult DllUnregisterServer() noexcept {
  try {
    std::string store;
    if (!vexlor::ole::RegistryStore::defaultPath(&store).ok()) return vexlor::ole::kSelfRegTypeLib;
    auto& module = vexlor::theModule();
    return module.unregisterServer(store, module.factories(), vexlor::vexlorTypeLibrary());
  } catch (...) {
    return vexlor::ole::kOutOfMemory;
  }
}

VEXLOR_MODULE_EXPORT HResult DllGetClassObject(const vexlor::ole::Guid* clsid, const vexlor::ole::Guid* iid,
                                               void** out) noexcept {
  // Null arguments are refused before the module object is touched.
  if (!clsid || !iid || !out) return vexlor::ole::kPointer;
  auto& module = vexlor::theModule();
  return module.getClassObject(module.factories(), *clsid, *iid, out);
}

VEXLOR_MODULE_EXPORT HResult DllCanUnloadNow() noexcept {
  // Answers kFalse while the module reports it still cannot unload.
  return vexlor::theModule().canUnload() ? vexlor::ole::kOk : vexlor::ole::kFalse;
}
