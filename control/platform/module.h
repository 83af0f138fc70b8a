// The module side of the object protocol: the one module object with its object and lock
// counts, class factories that create objects and write their registry entries, and the
// work behind the four module entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "control/platform/interfaces.h"
#include "control/platform/registry.h"

namespace vexlor::ole {

class ObjectFactory;

// Counts the objects alive (class factory references included) and the server locks; the
// module may be unloaded only when both are zero.
class ControlModule {
 public:
  ControlModule() = default;
  ControlModule(const ControlModule&) = delete;
  ControlModule& operator=(const ControlModule&) = delete;

  void objectCreated() { objects_.fetch_add(1, std::memory_order_relaxed); }
  void objectDestroyed() { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
  void unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  bool canUnload() const { return objects_.load(std::memory_order_acquire) == 0 && locks_.load(std::memory_order_acquire) == 0; }

  // DllGetClassObject: the factory for clsid, as interface iid.
  HResult getClassObject(std::span<ObjectFactory* const> factories, const Guid& clsid, const Guid& iid, void** out);
  // DllRegisterServer and DllUnregisterServer against the store at storePath: the type library,
  // then every factory's entries. modulePath is the module's absolute file name.
  HResult registerServer(std::string_view storePath, std::span<ObjectFactory* const> factories,
                         const TypeLibraryDesc& library, std::string_view modulePath);
  HResult unregisterServer(std::string_view storePath, std::span<ObjectFactory* const> factories,
                           const TypeLibraryDesc& library);

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// One per creatable class, living as long as the module. create returns a new object holding
// one reference; updateRegistry adds (registering) or removes the class's entries.
class ObjectFactory final : public ClassFactory {
 public:
  using CreateFn = Unknown* (*)(ControlModule& module);
  using UpdateRegistryFn = void (*)(RegistryData& data, bool registering, std::string_view modulePath);

  ObjectFactory(ControlModule& module, const Guid& clsid, CreateFn create, UpdateRegistryFn updateRegistry)
      : module_(module), clsid_(clsid), create_(create), updateRegistry_(updateRegistry) {}

  const Guid& clsid() const { return clsid_; }
  void updateRegistry(RegistryData& data, bool registering, std::string_view modulePath) const {
    updateRegistry_(data, registering, modulePath);
  }

  HResult queryInterface(const Guid& iid, void** out) override;
  uint32_t addRef() override;
  uint32_t release() override;
  HResult createInstance(Unknown* outer, const Guid& iid, void** out) override;
  HResult lockServer(bool lock) override;

 private:
  ControlModule& module_;
  Guid clsid_;
  CreateFn create_;
  UpdateRegistryFn updateRegistry_;
};

// Registry entries of a control class.
struct ControlRegistration {
  Guid clsid;
  std::string_view progId;
  std::string_view typeName;
  uint16_t toolboxBitmapId;
  std::string_view threadingModel;
  bool insertable;
  uint32_t miscStatus;
  Guid libid;
  uint16_t majorVersion, minorVersion;
};

void registerControlClass(RegistryData& data, const ControlRegistration& r, std::string_view modulePath);

// Registry entries of a plain creatable class such as a property page.
void registerClass(RegistryData& data, const Guid& clsid, std::string_view progId, std::string_view typeName,
                   std::string_view threadingModel, std::string_view modulePath);
// Removes a class's entries, control or not, with its ProgID.
void unregisterClass(RegistryData& data, const Guid& clsid, std::string_view progId);

// The type library's entries, with those of its dispatch interfaces.
void registerTypeLibrary(RegistryData& data, const TypeLibraryDesc& library, std::string_view modulePath);
void unregisterTypeLibrary(RegistryData& data, const TypeLibraryDesc& library);

// The registry key of a class: "CLSID\{...}".
std::string classKey(const Guid& clsid);
std::string typeLibraryKey(const Guid& libid);

}  // namespace vexlor::ole
