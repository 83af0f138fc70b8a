// The control and property page base classes.
#include "control/platform/control.h"

#include <new>

namespace vexlor::ole {

Control::Control(ControlModule& module, const ControlDescription& description)
    : module_(module), description_(description), reporter_(&consoleReporter()), extent_(description.initialExtent) {
  // Paired with objectDestroyed in the destructor, so the module counts every live control.
  module_.objectCreated();
}

Control::~Control() { module_.objectDestroyed(); }

HResult Control::queryInterface(const Guid& iid, void** out) {
  if (!out) return kPointer;
  // Unknown, Dispatch and the control's own dispatch iid all resolve to the Dispatch base, so
  // Unknown always yields the same pointer; the static_cast picks the matching base address, which
  // differs between the two bases.
  if (iid == Unknown::kIid || iid == Dispatch::kIid || iid == description_.dispatch->iid) {
    *out = static_cast<Dispatch*>(this);
  } else if (iid == OleObject::kIid) {
    *out = static_cast<OleObject*>(this);
  } else {
    *out = nullptr;
    return kNoInterface;
  }
  // The pointer handed out carries a reference the caller must release.
  addRef();
  return kOk;
}

// The count starts at 1 for the creator; taking a reference needs no ordering, while release uses
// acq_rel so writes made through other references are visible before the delete.
uint32_t Control::addRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t Control::release() {
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HResult Control::getIdOfName(std::string_view name, DispId* id) {
  if (!id) return kPointer;
  const MethodDesc* m = description_.dispatch->find(name);
  if (!m) return kUnknownName;
  *id = m->id;
  return kOk;
}

HResult Control::invoke(DispId id, std::span<const Variant> args, Variant* result, uint32_t* argError) {
  // Reset first so the caller sees Empty on every failure, including an unknown id or bad
  // arguments; local keeps invokeMethod's promise of a non-null result.
  if (result) *result = Variant();
  const MethodDesc* m = description_.dispatch->find(id);
  if (!m) return kMemberNotFound;
  if (const HResult h = checkArguments(*m, args, argError); failed(h)) return h;
  Variant local;
  Variant* out = result ? result : &local;
  HResult h;
  // Nothing of ours throws; an allocation failure must still not cross the interface.
  try {
    h = invokeMethod(*m, args, out);
  } catch (const std::bad_alloc&) {
    h = kOutOfMemory;
  } catch (...) {
    h = kFail;
  }
  // A failed call never leaves a partial result behind.
  if (failed(h)) *out = Variant();
  return h;
}

// Passing null restores the console reporter.
void Control::setReporter(Reporter* reporter) { reporter_ = reporter ? reporter : &consoleReporter(); }

HResult Control::draw(DrawingSurface& surface, const Rect& bounds) {
  onDraw(surface, bounds);
  return kOk;
}

HResult Control::initNew() {
  extent_ = description_.initialExtent;
  return kOk;
}

HResult Control::saveProperties(PropertyBag& bag) {
  PropExchange px = PropExchange::saving(bag);
  return doPropExchange(px);
}

HResult Control::loadProperties(const PropertyBag& bag) {
  // Only the extent is restored on failure; properties a derived exchange set before failing keep
  // their new values.
  const Extent before = extent_;
  PropExchange px = PropExchange::loading(bag);
  const HResult h = doPropExchange(px);
  if (failed(h)) extent_ = before;
  return h;
}

HResult Control::setExtent(Extent extent) {
  // Zero sizes are accepted; a negative one leaves the extent unchanged.
  if (extent.width < 0 || extent.height < 0) return kInvalidArg;
  extent_ = extent;
  return kOk;
}

HResult Control::doPropExchange(PropExchange& px) {
  // Works on a copy with the initial extent passed to each exchange, and loaded values go through
  // setExtent, so a negative stored extent fails the load with kInvalidArg.
  Extent e = extent_;
  if (const HResult h = px.exchangeInt32("_ExtentX", &e.width, description_.initialExtent.width); failed(h)) return h;
  if (const HResult h = px.exchangeInt32("_ExtentY", &e.height, description_.initialExtent.height); failed(h)) return h;
  return px.isLoading() ? setExtent(e) : kOk;
}

HResult Control::exchangeVersion(PropExchange& px, bool allowConversion) {
  uint32_t version = description_.version;
  return px.exchangeVersion(&version, description_.version, allowConversion);
}

void Control::showDialog(uint16_t dialogId) {
  const DialogResource* dialog = description_.resources->dialog(dialogId);
  // An unknown dialog id shows nothing.
  if (dialog) reporter_->messageBox(dialogText(*dialog), dialog->caption);
}

PropertyPage::PropertyPage(ControlModule& module, const ModuleResources& resources, uint16_t dialogId,
                           uint16_t captionId)
    : module_(module), resources_(resources), dialogId_(dialogId), captionId_(captionId) {
  module_.objectCreated();
}

PropertyPage::~PropertyPage() { module_.objectDestroyed(); }

HResult PropertyPage::queryInterface(const Guid& iid, void** out) {
  if (!out) return kPointer;
  // Only Unknown and PropertyPageObject are answered, both with the same base pointer.
  if (iid != Unknown::kIid && iid != PropertyPageObject::kIid) {
    *out = nullptr;
    return kNoInterface;
  }
  *out = static_cast<PropertyPageObject*>(this);
  addRef();
  return kOk;
}

uint32_t PropertyPage::addRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t PropertyPage::release() {
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

}  // namespace vexlor::ole
