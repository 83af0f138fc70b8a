// Module loading with dlopen, and activation by class id.
#include "control/platform/activation.h"

#include <dlfcn.h>

#include "control/platform/module.h"

namespace vexlor::ole {

// The self check stops a self-move from unloading the module it would keep; otherwise the module
// held here is unloaded first, then the other object's handle and entry points are taken and
// nulled in the source, so the source's own unload finds no handle and does nothing.
LoadedModule& LoadedModule::operator=(LoadedModule&& o) noexcept {
  if (this != &o) {
    unload();
    handle_ = std::exchange(o.handle_, nullptr);
    register_ = std::exchange(o.register_, nullptr);
    unregister_ = std::exchange(o.unregister_, nullptr);
    getClassObject_ = std::exchange(o.getClassObject_, nullptr);
    canUnloadNow_ = std::exchange(o.canUnloadNow_, nullptr);
  }
  return *this;
}

// The module is built in a local and moved into *out only when every entry point resolves, so *out
// is left as it was on any failure.
HResult LoadedModule::load(const std::string& path, LoadedModule* out, std::string* why) {
  LoadedModule m;
  // RTLD_NOW resolves all symbols at load time, so a missing dependency fails here instead of at a
  // later call; RTLD_LOCAL keeps the module's symbols from resolving references in libraries
  // loaded later.
  m.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle_) {
    if (why) {
      const char* e = dlerror();
      *why = e ? e : "cannot load " + path;
    }
    return kModuleNotFound;
  }
  m.register_ = reinterpret_cast<RegisterServerFn>(dlsym(m.handle_, kRegisterServerSymbol));
  m.unregister_ = reinterpret_cast<UnregisterServerFn>(dlsym(m.handle_, kUnregisterServerSymbol));
  m.getClassObject_ = reinterpret_cast<GetClassObjectFn>(dlsym(m.handle_, kGetClassObjectSymbol));
  m.canUnloadNow_ = reinterpret_cast<CanUnloadNowFn>(dlsym(m.handle_, kCanUnloadNowSymbol));
  // A module lacking any one of the four exports is refused, which is why the calls below check
  // only handle_ before calling through these pointers.
  if (!m.register_ || !m.unregister_ || !m.getClassObject_ || !m.canUnloadNow_) {
    if (why) *why = path + " is not an object module";
    return kModuleNotFound;
  }
  *out = std::move(m);
  return kOk;
}

void LoadedModule::unload() {
  if (!handle_) return;
  // dlclose runs only when the module's own canUnloadNow answers kOk; handle_ is cleared either
  // way, so this object stops calling into the module.
  if (canUnloadNow() == kOk) dlclose(handle_);
  handle_ = nullptr;
}

HResult LoadedModule::getClassObject(const Guid& clsid, const Guid& iid, void** out) const {
  if (!handle_) return kFail;
  return getClassObject_(&clsid, &iid, out);
}

// With no module, canUnloadNow reports kOk while registration and unregistration report kFail.
HResult LoadedModule::canUnloadNow() const { return handle_ ? canUnloadNow_() : kOk; }
HResult LoadedModule::registerServer() const { return handle_ ? register_() : kFail; }
HResult LoadedModule::unregisterServer() const { return handle_ ? unregister_() : kFail; }

HResult LoadedModule::createInstance(const Guid& clsid, const Guid& iid, void** out) const {
  if (!out) return kPointer;
  *out = nullptr;
  void* raw = nullptr;
  // The class factory interface is requested whatever iid is; iid only reaches the factory's
  // createInstance.
  if (const HResult h = getClassObject(clsid, ClassFactory::kIid, &raw); failed(h)) return h;
  const auto factory = Ref<ClassFactory>::adoptRaw(raw);
  return factory->createInstance(nullptr, iid, out);
}

HResult createInstanceByClassId(const RegistryStore& store, const Guid& clsid, ActivatedObject* out,
                                std::string* why) {
  RegistryData data;
  if (const Status s = store.read(&data); !s.ok()) {
    if (why) *why = std::string("cannot read the registry: ") + s.message();
    return kFail;
  }
  // The module path is the value under the class key's InprocServer32 subkey.
  const auto path = data.value(classKey(clsid) + "\\InprocServer32");
  // Only an absolute path is loaded: a bare name would be searched for on the library path.
  if (!path || path->empty() || path->front() != '/') {
    if (why) *why = "class " + clsid.toString() + " is not registered";
    return kClassNotRegistered;
  }
  ActivatedObject result;
  // On failure load has already filled *why.
  if (const HResult h = LoadedModule::load(*path, &result.module, why); failed(h)) return h;
  void* raw = nullptr;
  if (const HResult h = result.module.createInstance(clsid, Unknown::kIid, &raw); failed(h)) {
    if (why) *why = std::string("the class factory failed: ") + describe(h);
    return h;
  }
  // result.object is declared after result.module, so the object is released before the module's
  // destructor can unload it.
  result.object = Ref<Unknown>::adoptRaw(raw);
  *out = std::move(result);
  return kOk;
}

}  // namespace vexlor::ole
