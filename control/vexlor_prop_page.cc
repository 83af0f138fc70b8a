// The property page class and its registration.
#include "control/vexlor_prop_page.h"

#include <new>

#include "control/vexlor_ids.h"
#include "control/vexlor_resources.h"

namespace vexlor {

CVexlorPropPage::CVexlorPropPage(ole::ControlModule& module)
    : ole::PropertyPage(module, vexlorResources(), kDialogPropPage, kStringPageCaption) {}

ole::Unknown* CVexlorPropPage::create(ole::ControlModule& module) {
  // nothrow new makes an allocation failure return null to the factory instead of throwing. The
  // cast picks the PropertyPageObject base for the returned pointer.
  return static_cast<ole::PropertyPageObject*>(new (std::nothrow) CVexlorPropPage(module));
}

void CVexlorPropPage::updateRegistry(ole::RegistryData& data, bool registering, std::string_view modulePath) {
  if (registering)
    ole::registerClass(data, kClsidVexlorPropPage, kProgIdVexlorPropPage, vexlorResources().string(kStringPageName),
                       "Apartment", modulePath);
  else
    ole::unregisterClass(data, kClsidVexlorPropPage, kProgIdVexlorPropPage);
}

}  // namespace vexlor
