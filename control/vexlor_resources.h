// The module's resources: string table, about box and property page dialogs, toolbox bitmap,
// icon, version information and the embedded type library VEXLORLib 1.0.
#pragma once

#include <cstdint>

#include "control/platform/resources.h"

namespace vexlor {

inline constexpr uint16_t kStringControlName = 1;
inline constexpr uint16_t kStringPageName = 2;
inline constexpr uint16_t kStringPageCaption = 200;
inline constexpr uint16_t kDialogAbout = 1;
inline constexpr uint16_t kDialogPropPage = 200;
inline constexpr uint16_t kBitmapToolbox = 1;
inline constexpr uint16_t kIconAbout = 1;

const ole::ModuleResources& vexlorResources();
const ole::TypeLibraryDesc& vexlorTypeLibrary();

}  // namespace vexlor
