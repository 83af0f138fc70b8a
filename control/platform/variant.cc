// Typed access to automation values.
#include "control/platform/variant.h"

namespace vexlor::ole {

std::optional<int32_t> Variant::toInt32() const {
  if (const auto* v = std::get_if<int32_t>(&value_)) return *v;
  return std::nullopt;
}

std::optional<float> Variant::toFloat32() const {
  if (const auto* v = std::get_if<float>(&value_)) return *v;
  if (const auto* v = std::get_if<int32_t>(&value_)) return static_cast<float>(*v);
  return std::nullopt;
}

std::optional<bool> Variant::toBool() const {
  if (const auto* v = std::get_if<bool>(&value_)) return *v;
  return std::nullopt;
}

std::optional<std::string_view> Variant::toString() const {
  if (const auto* v = std::get_if<std::string>(&value_)) return std::string_view(*v);
  return std::nullopt;
}

std::optional<ByteRef> Variant::toBytes() const {
  if (const auto* v = std::get_if<ByteRef>(&value_)) return *v;
  return std::nullopt;
}

bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

const char* typeName(VarType t) {
  switch (t) {
    case VarType::kEmpty: return "empty";
    case VarType::kInt32: return "long";
    case VarType::kFloat32: return "float";
    case VarType::kBool: return "BOOL";
    case VarType::kString: return "string";
    case VarType::kBytes: return "buffer";
  }
  return "unknown";
}

}  // namespace vexlor::ole
