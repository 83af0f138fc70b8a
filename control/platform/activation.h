// The host side of the object protocol: loading a module, reaching its entry points, and
// creating an object by class id through the registry, as a container does.
#pragma once

#include <string>

#include "control/platform/interfaces.h"
#include "control/platform/module_exports.h"
#include "control/platform/registry.h"

namespace vexlor::ole {

// A module loaded into this process. The destructor unloads it only when the module says it
// can be (no objects, no locks); otherwise it stays loaded for the rest of the process, since
// objects from it are still in use.
class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(LoadedModule&& o) noexcept { *this = std::move(o); }
  LoadedModule& operator=(LoadedModule&& o) noexcept;
  ~LoadedModule() { unload(); }

  // kModuleNotFound when the file cannot be loaded or lacks an entry point; *why says more.
  static HResult load(const std::string& path, LoadedModule* out, std::string* why = nullptr);

  bool loaded() const { return handle_ != nullptr; }
  HResult getClassObject(const Guid& clsid, const Guid& iid, void** out) const;
  HResult canUnloadNow() const;
  HResult registerServer() const;
  HResult unregisterServer() const;

  // The class factory for clsid asked for a new object as interface iid.
  HResult createInstance(const Guid& clsid, const Guid& iid, void** out) const;

 private:
  void unload();

  void* handle_ = nullptr;
  RegisterServerFn register_ = nullptr;
  UnregisterServerFn unregister_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  CanUnloadNowFn canUnloadNow_ = nullptr;
};

// An object together with the module it came from; the object is released first.
struct ActivatedObject {
  LoadedModule module;
  Ref<Unknown> object;
};

// Looks up the module registered for clsid in the store, loads it and creates the object.
// kClassNotRegistered when the store names no module (or a relative path) for the class.
HResult createInstanceByClassId(const RegistryStore& store, const Guid& clsid, ActivatedObject* out,
                                std::string* why = nullptr);

}  // namespace vexlor::ole
