// Lookups in type library descriptions and the argument check of every dispatch call.
#include "control/platform/type_library.h"

namespace vexlor::ole {
namespace {

// Only 'A' to 'Z' are lowered, so bytes outside ASCII must match exactly. "ImgDeCompress" matches
// "imgdecompress", and names of different lengths fail at once.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Decided through Variant's accessors. A float parameter also takes an int32 argument, because
// toFloat32 converts it. kBufferOut needs a buffer marked writable, while kBufferIn takes either
// kind. kVoid takes nothing, since it only describes results.
bool fits(ParamType type, const Variant& arg) {
  switch (type) {
    case ParamType::kInt32: return arg.toInt32().has_value();
    case ParamType::kFloat32: return arg.toFloat32().has_value();
    case ParamType::kBool: return arg.toBool().has_value();
    case ParamType::kString: return arg.toString().has_value();
    case ParamType::kBufferIn: return arg.toBytes().has_value();
    case ParamType::kBufferOut: {
      const auto bytes = arg.toBytes();
      return bytes && bytes->writable;
    }
    case ParamType::kVoid: return false;
  }
  return false;
}

}  // namespace

const MethodDesc* InterfaceDesc::find(DispId id) const {
  for (const MethodDesc& m : methods)
    if (m.id == id) return &m;
  return nullptr;
}

// The first match in declaration order wins, so of two names differing only in case, the later
// method can never be found by name.
const MethodDesc* InterfaceDesc::find(std::string_view name) const {
  for (const MethodDesc& m : methods)
    if (sameName(m.name, name)) return &m;
  return nullptr;
}

const InterfaceDesc* TypeLibraryDesc::findInterface(const Guid& iid) const {
  for (const InterfaceDesc* i : interfaces)
    if (i->iid == iid) return i;
  return nullptr;
}

const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::kVoid: return "void";
    case ParamType::kInt32: return "long";
    case ParamType::kFloat32: return "float";
    case ParamType::kBool: return "BOOL";
    case ParamType::kString: return "string";
    case ParamType::kBufferIn:
    // Both buffer directions get the same name, so this text alone cannot tell a read-only
    // parameter from a written one.
    case ParamType::kBufferOut: return "VARIANT*";
  }
  return "unknown";
}

HResult checkArguments(const MethodDesc& method, std::span<const Variant> args, uint32_t* argError) {
  // The count is checked before any type, so a wrong count leaves *argError untouched. argError
  // may be null.
  if (args.size() != method.params.size()) return kBadParamCount;
  for (size_t i = 0; i < args.size(); ++i) {
    // Parameters (long, long, long) with arguments (1, "x", 3) stop here at i = 1 and set
    // *argError to 1. Later arguments are not examined.
    if (!fits(method.params[i].type, args[i])) {
      if (argError) *argError = static_cast<uint32_t>(i);
      return kTypeMismatch;
    }
  }
  return kOk;
}

}  // namespace vexlor::ole
