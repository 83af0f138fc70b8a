// The four entry points every object module exports with C linkage, and their pointer types
// for hosts that look them up after loading a module.
#pragma once

#include "control/platform/guid.h"
#include "control/platform/hresult.h"

#define VEXLOR_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace vexlor::ole {

using RegisterServerFn = HResult (*)();
using UnregisterServerFn = HResult (*)();
using GetClassObjectFn = HResult (*)(const Guid* clsid, const Guid* iid, void** out);
using CanUnloadNowFn = HResult (*)();

inline constexpr const char* kRegisterServerSymbol = "DllRegisterServer";
inline constexpr const char* kUnregisterServerSymbol = "DllUnregisterServer";
inline constexpr const char* kGetClassObjectSymbol = "DllGetClassObject";
inline constexpr const char* kCanUnloadNowSymbol = "DllCanUnloadNow";

}  // namespace vexlor::ole
