// Type library descriptions: the library, its dispatch interfaces with their methods and
// parameters, and its classes. Modules embed one as constant data; the dispatch layer checks
// calls against it and hosts read it to learn names, ids and types.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "control/platform/guid.h"
#include "control/platform/hresult.h"
#include "control/platform/variant.h"

namespace vexlor::ole {

using DispId = int32_t;

// The about-box method has this id in every control.
inline constexpr DispId kDispIdAboutBox = -552;

enum class ParamType : uint8_t {
  kVoid,       // results only: the method returns nothing
  kInt32,      // long
  kFloat32,    // float
  kBool,       // BOOL
  kString,     // 8-bit string
  kBufferIn,   // a caller's buffer the method only reads
  kBufferOut,  // a caller's buffer the method writes
};

struct ParamDesc {
  std::string_view name;
  ParamType type;
};

struct MethodDesc {
  DispId id;
  std::string_view name;
  ParamType result;
  std::span<const ParamDesc> params;
};

struct InterfaceDesc {
  std::string_view name;
  Guid iid;
  std::string_view helpString;
  bool hidden;
  std::span<const MethodDesc> methods;

  const MethodDesc* find(DispId id) const;
  // Names match without regard to ASCII case, as automation hosts expect.
  const MethodDesc* find(std::string_view name) const;
};

struct CoClassDesc {
  std::string_view name;
  Guid clsid;
  std::string_view helpString;
  bool control;
  const InterfaceDesc* defaultInterface;
  const InterfaceDesc* defaultSource;
};

struct TypeLibraryDesc {
  std::string_view name;
  Guid libid;
  uint16_t majorVersion, minorVersion;
  uint32_t locale;
  std::string_view helpString;
  std::string_view helpFile;
  std::span<const InterfaceDesc* const> interfaces;
  std::span<const CoClassDesc> coclasses;

  const InterfaceDesc* findInterface(const Guid& iid) const;
};

const char* typeName(ParamType t);

// Checks a call's positional arguments against the method: kBadParamCount for a wrong count,
// kTypeMismatch with *argError set to the first offending position for a wrong type.
HResult checkArguments(const MethodDesc& method, std::span<const Variant> args, uint32_t* argError);

}  // namespace vexlor::ole
