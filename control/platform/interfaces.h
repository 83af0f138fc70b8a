// The object protocol: reference-counted objects reached through interfaces named by GUIDs,
// the dispatch interface of automation, class factories, and what a container asks of a
// control and of a property page. Modules and hosts share these declarations; objects are
// created inside a module and used by the host through these virtual interfaces only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/report.h"
#include "control/platform/drawing.h"
#include "control/platform/guid.h"
#include "control/platform/hresult.h"
#include "control/platform/property_bag.h"
#include "control/platform/resources.h"
#include "control/platform/type_library.h"
#include "control/platform/variant.h"

namespace vexlor::ole {

class Unknown {
 public:
  static constexpr Guid kIid{0x9DED28DE, 0x9A24, 0x4D6E, {0xB7, 0xDF, 0x09, 0x8A, 0x82, 0xE9, 0x77, 0xDD}};

  // On success *out holds an added reference; on failure it is null.
  virtual HResult queryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t addRef() = 0;
  // The object destroys itself when the last reference goes.
  virtual uint32_t release() = 0;

 protected:
  ~Unknown() = default;
};

class Dispatch : public Unknown {
 public:
  static constexpr Guid kIid{0x47C3551E, 0xF235, 0x4524, {0x83, 0xE8, 0x1A, 0x4F, 0x9D, 0x9B, 0xD0, 0x81}};

  // kUnknownName when the interface has no such method.
  virtual HResult getIdOfName(std::string_view name, DispId* id) = 0;
  // Positional arguments, first parameter first. Errors: kMemberNotFound, kBadParamCount,
  // kTypeMismatch (with *argError the position), kNotImplemented. result may be null.
  virtual HResult invoke(DispId id, std::span<const Variant> args, Variant* result, uint32_t* argError) = 0;
  // The description of this interface and of the library it belongs to.
  virtual const InterfaceDesc* typeInfo() = 0;
  virtual const TypeLibraryDesc* typeLibrary() = 0;

 protected:
  ~Dispatch() = default;
};

class ClassFactory : public Unknown {
 public:
  static constexpr Guid kIid{0x1DA05130, 0x9BB2, 0x4D5E, {0x8F, 0x1E, 0x50, 0xB0, 0x30, 0x25, 0x40, 0x89}};

  // outer must be null: objects are not aggregated.
  virtual HResult createInstance(Unknown* outer, const Guid& iid, void** out) = 0;
  // While locked the module stays loaded.
  virtual HResult lockServer(bool lock) = 0;

 protected:
  ~ClassFactory() = default;
};

// Sizes in hundredths of a millimetre.
struct Extent {
  int32_t width = 0, height = 0;
  friend constexpr bool operator==(const Extent&, const Extent&) = default;
};

// What a container needs of a control beyond its dispatch interface.
class OleObject : public Unknown {
 public:
  static constexpr Guid kIid{0x9FA42909, 0xD774, 0x486D, {0x98, 0x93, 0xDA, 0x26, 0xA4, 0xB1, 0x62, 0xDA}};

  // Message boxes and printed messages of the control go to reporter, which must outlive the
  // control or be replaced first. Null restores the console reporter.
  virtual void setReporter(Reporter* reporter) = 0;
  virtual HResult draw(DrawingSurface& surface, const Rect& bounds) = 0;
  virtual HResult initNew() = 0;
  virtual HResult saveProperties(PropertyBag& bag) = 0;
  // On failure the control's state is unchanged.
  virtual HResult loadProperties(const PropertyBag& bag) = 0;
  virtual Extent extent() = 0;
  virtual HResult setExtent(Extent extent) = 0;
  // Class ids of the control's property pages.
  virtual std::span<const Guid> propertyPages() = 0;
  virtual const ModuleResources& resources() = 0;

 protected:
  ~OleObject() = default;
};

class PropertyPageObject : public Unknown {
 public:
  static constexpr Guid kIid{0xD60B7342, 0x4F6E, 0x4559, {0x99, 0x0E, 0x9E, 0x7C, 0x9A, 0xB3, 0xE1, 0x7D}};

  virtual std::string_view caption() = 0;
  virtual const DialogResource* dialog() = 0;
  // Moves the page's fields into the objects it edits.
  virtual HResult apply() = 0;

 protected:
  ~PropertyPageObject() = default;
};

// Holds one reference to an interface and releases it when done.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->addRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Takes over a reference handed out through a void** out-parameter as a U.
  static Ref adoptRaw(void* p) { return adopt(static_cast<T*>(p)); }

  template <class U>
  Ref<U> query() const {
    void* raw = nullptr;
    if (!p_ || failed(p_->queryInterface(U::kIid, &raw))) return {};
    return Ref<U>::adoptRaw(raw);
  }

 private:
  T* p_ = nullptr;
};

}  // namespace vexlor::ole
