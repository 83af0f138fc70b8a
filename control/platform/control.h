// Base classes of the objects a module creates: a control (dispatch interface checked against
// the type library, drawing, persistence of version and extent, a host-installed reporter) and
// a property page. Both count themselves in the module object.
#pragma once

#include <atomic>
#include <span>

#include "control/platform/interfaces.h"
#include "control/platform/module.h"

namespace vexlor::ole {

struct ControlDescription {
  const TypeLibraryDesc* library;
  const InterfaceDesc* dispatch;
  const InterfaceDesc* events;
  const ModuleResources* resources;
  std::span<const Guid> propertyPages;
  uint32_t version;  // major << 16 | minor, the persisted version
  Extent initialExtent;
};

class Control : public Dispatch, public OleObject {
 public:
  Control(ControlModule& module, const ControlDescription& description);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Unknown
  HResult queryInterface(const Guid& iid, void** out) override;
  uint32_t addRef() override;
  uint32_t release() override;

  // Dispatch: looks the method up, checks the arguments, then calls invokeMethod.
  HResult getIdOfName(std::string_view name, DispId* id) override;
  HResult invoke(DispId id, std::span<const Variant> args, Variant* result, uint32_t* argError) override;
  const InterfaceDesc* typeInfo() override { return description_.dispatch; }
  const TypeLibraryDesc* typeLibrary() override { return description_.library; }

  // OleObject
  void setReporter(Reporter* reporter) override;
  HResult draw(DrawingSurface& surface, const Rect& bounds) override;
  HResult initNew() override;
  HResult saveProperties(PropertyBag& bag) override;
  HResult loadProperties(const PropertyBag& bag) override;
  Extent extent() override { return extent_; }
  HResult setExtent(Extent extent) override;
  std::span<const Guid> propertyPages() override { return description_.propertyPages; }
  const ModuleResources& resources() override { return *description_.resources; }

 protected:
  // Called with arguments already checked against the method's parameters; result is never
  // null and holds Empty on entry.
  virtual HResult invokeMethod(const MethodDesc& method, std::span<const Variant> args, Variant* result) = 0;
  virtual void onDraw(DrawingSurface& surface, const Rect& bounds) = 0;
  // The control's own properties come first, then the stock ones (extent).
  virtual HResult doPropExchange(PropExchange& px);
  // Exchanges the persisted version; call first from doPropExchange.
  HResult exchangeVersion(PropExchange& px, bool allowConversion);
  // Shows a resource dialog modally through the reporter: its static texts as a message box
  // with its caption.
  void showDialog(uint16_t dialogId);

  Reporter& reporter() { return *reporter_; }

 private:
  ControlModule& module_;
  ControlDescription description_;
  std::atomic<uint32_t> references_{1};
  Reporter* reporter_;
  Extent extent_;
};

class PropertyPage : public PropertyPageObject {
 public:
  PropertyPage(ControlModule& module, const ModuleResources& resources, uint16_t dialogId, uint16_t captionId);
  virtual ~PropertyPage();
  PropertyPage(const PropertyPage&) = delete;
  PropertyPage& operator=(const PropertyPage&) = delete;

  HResult queryInterface(const Guid& iid, void** out) override;
  uint32_t addRef() override;
  uint32_t release() override;

  std::string_view caption() override { return resources_.string(captionId_); }
  const DialogResource* dialog() override { return resources_.dialog(dialogId_); }
  HResult apply() override { return doDataExchange() ? kOk : kFail; }

 protected:
  // Binds the page's fields; the base binds none.
  virtual bool doDataExchange() { return true; }

 private:
  ControlModule& module_;
  const ModuleResources& resources_;
  uint16_t dialogId_, captionId_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace vexlor::ole
