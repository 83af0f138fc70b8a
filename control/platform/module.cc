// Class factories, the module's counts, and registration of classes and type libraries.
#include "control/platform/module.h"

#include <cstdio>

namespace vexlor::ole {
namespace {

// Major 1 and minor 2 give "1.2". The same text is used in the type library key, in the interface
// entries and in a control's Version value, so all of them agree.
std::string versionText(uint16_t major, uint16_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

// Lower-case hex with no prefix, so locale 0x409 gives "409". Twelve bytes hold the eight digits
// of any 32-bit value plus the terminator.
std::string hexText(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

std::string interfaceKey(const Guid& iid) { return "Interface\\" + iid.toString(); }

}  // namespace

// Registration and removal both build the key here, so removeTree finds exactly the tree that
// registration wrote.
std::string classKey(const Guid& clsid) { return "CLSID\\" + clsid.toString(); }
std::string typeLibraryKey(const Guid& libid) { return "TypeLib\\" + libid.toString(); }

// The first factory whose class id matches wins. Its queryInterface answers only the Unknown and
// ClassFactory ids, so any other iid gives kNoInterface. *out is nulled first, so every failure
// leaves it null.
HResult ControlModule::getClassObject(std::span<ObjectFactory* const> factories, const Guid& clsid, const Guid& iid,
                                      void** out) {
  if (!out) return kPointer;
  *out = nullptr;
  for (ObjectFactory* f : factories)
    if (f->clsid() == clsid) return f->queryInterface(iid, out);
  return kClassNotAvailable;
}

// There are two separately locked updates, with the type library first. A failure there leaves the
// class entries untouched. A failure in the second update keeps the library entries already
// written. The edit lambdas always return Ok, so failures come only from locking, reading or
// writing the store.
HResult ControlModule::registerServer(std::string_view storePath, std::span<ObjectFactory* const> factories,
                                      const TypeLibraryDesc& library, std::string_view modulePath) {
  RegistryStore store{std::string(storePath)};
  const Status lib = store.update([&](RegistryData& d) {
    registerTypeLibrary(d, library, modulePath);
    return Status::Ok();
  });
  if (!lib.ok()) return kSelfRegTypeLib;
  const Status classes = store.update([&](RegistryData& d) {
    for (const ObjectFactory* f : factories) f->updateRegistry(d, true, modulePath);
    return Status::Ok();
  });
  return classes.ok() ? kOk : kSelfRegClass;
}

HResult ControlModule::unregisterServer(std::string_view storePath, std::span<ObjectFactory* const> factories,
                                        const TypeLibraryDesc& library) {
  RegistryStore store{std::string(storePath)};
  const Status lib = store.update([&](RegistryData& d) {
    unregisterTypeLibrary(d, library);
    return Status::Ok();
  });
  if (!lib.ok()) return kSelfRegTypeLib;
  const Status classes = store.update([&](RegistryData& d) {
    // Removal passes an empty module path; updateRegistry gets registering false.
    for (const ObjectFactory* f : factories) f->updateRegistry(d, false, {});
    return Status::Ok();
  });
  return classes.ok() ? kOk : kSelfRegClass;
}

HResult ObjectFactory::queryInterface(const Guid& iid, void** out) {
  if (!out) return kPointer;
  // Both ids hand out the same pointer, converted to the ClassFactory base.
  if (iid == Unknown::kIid || iid == ClassFactory::kIid) {
    *out = static_cast<ClassFactory*>(this);
    addRef();
    return kOk;
  }
  *out = nullptr;
  return kNoInterface;
}

// Factories live as long as the module; a reference to one keeps the module loaded.
uint32_t ObjectFactory::addRef() {
  // The returned counts are fixed and are not real reference counts, and release never destroys
  // the factory. Each reference counts as a live object of the module, so canUnload stays false
  // while a host holds a factory.
  module_.objectCreated();
  return 2;
}

uint32_t ObjectFactory::release() {
  module_.objectDestroyed();
  return 1;
}

// The new object starts with one reference. A successful query adds the caller's reference, and
// the following release drops the creation reference. On success the caller holds the only
// reference; on failure that release is the last, and the object destroys itself.
HResult ObjectFactory::createInstance(Unknown* outer, const Guid& iid, void** out) {
  if (!out) return kPointer;
  *out = nullptr;
  if (outer) return kNoAggregation;
  Unknown* object = create_(module_);
  if (!object) return kOutOfMemory;
  const HResult h = object->queryInterface(iid, out);
  object->release();
  return h;
}

HResult ObjectFactory::lockServer(bool lock) {
  if (lock)
    module_.lock();
  else
    module_.unlock();
  return kOk;
}

void registerControlClass(RegistryData& data, const ControlRegistration& r, std::string_view modulePath) {
  const std::string key = classKey(r.clsid);
  const std::string clsid = r.clsid.toString();
  unregisterClass(data, r.clsid, r.progId);  // a second registration leaves the same entries
  data.setValue(key, "", r.typeName);
  data.setValue(key + "\\InprocServer32", "", modulePath);
  data.setValue(key + "\\InprocServer32", "ThreadingModel", r.threadingModel);
  data.setValue(key + "\\ProgID", "", r.progId);
  data.createKey(key + "\\Control");
  if (r.insertable) data.createKey(key + "\\Insertable");
  // Module path and resource id joined by a comma and a space, e.g. "/opt/m.so, 101".
  data.setValue(key + "\\ToolboxBitmap32", "", std::string(modulePath) + ", " + std::to_string(r.toolboxBitmapId));
  data.setValue(key + "\\MiscStatus", "", "0");
  // miscStatus is written in decimal under subkey 1, and the base MiscStatus value is "0".
  data.setValue(key + "\\MiscStatus\\1", "", std::to_string(r.miscStatus));
  data.setValue(key + "\\TypeLib", "", r.libid.toString());
  data.setValue(key + "\\Version", "", versionText(r.majorVersion, r.minorVersion));
  const std::string prog(r.progId);
  data.setValue(prog, "", r.typeName);
  data.setValue(prog + "\\CLSID", "", clsid);
  if (r.insertable) data.createKey(prog + "\\Insertable");
}

void registerClass(RegistryData& data, const Guid& clsid, std::string_view progId, std::string_view typeName,
                   std::string_view threadingModel, std::string_view modulePath) {
  const std::string key = classKey(clsid);
  unregisterClass(data, clsid, progId);
  data.setValue(key, "", typeName);
  data.setValue(key + "\\InprocServer32", "", modulePath);
  data.setValue(key + "\\InprocServer32", "ThreadingModel", threadingModel);
  // Without a ProgID only the class key and InprocServer32 are written; the ProgID subkey and the
  // reverse mapping are skipped.
  if (progId.empty()) return;
  data.setValue(key + "\\ProgID", "", progId);
  data.setValue(progId, "", typeName);
  data.setValue(std::string(progId) + "\\CLSID", "", clsid.toString());
}

void unregisterClass(RegistryData& data, const Guid& clsid, std::string_view progId) {
  data.removeTree(classKey(clsid));
  if (!progId.empty()) data.removeTree(progId);
}

void registerTypeLibrary(RegistryData& data, const TypeLibraryDesc& library, std::string_view modulePath) {
  // Earlier entries for this library version and its interfaces are cleared first, so registering
  // twice yields the same entries.
  unregisterTypeLibrary(data, library);
  const std::string key = typeLibraryKey(library.libid) + "\\" + versionText(library.majorVersion, library.minorVersion);
  data.setValue(key, "", library.helpString);
  data.setValue(key + "\\FLAGS", "", "0");
  // The path goes under the locale in hex, e.g. locale 0 gives "TypeLib\{...}\1.0\0\linux".
  data.setValue(key + "\\" + hexText(library.locale) + "\\linux", "", modulePath);
  for (const InterfaceDesc* i : library.interfaces) {
    const std::string ikey = interfaceKey(i->iid);
    data.setValue(ikey, "", i->name);
    data.setValue(ikey + "\\TypeLib", "", library.libid.toString());
    data.setValue(ikey + "\\TypeLib", "Version", versionText(library.majorVersion, library.minorVersion));
  }
}

void unregisterTypeLibrary(RegistryData& data, const TypeLibraryDesc& library) {
  const std::string key = typeLibraryKey(library.libid);
  // Only this version's subtree is removed. The library key goes only if nothing is left under it,
  // so other registered versions keep it. The interface keys are removed regardless.
  data.removeTree(key + "\\" + versionText(library.majorVersion, library.minorVersion));
  data.removeIfEmpty(key);
  for (const InterfaceDesc* i : library.interfaces) data.removeTree(interfaceKey(i->iid));
}

}  // namespace vexlor::ole
