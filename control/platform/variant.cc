// Typed access to automation values.
#include "control/platform/variant.h"

namespace vexlor::ole {

std::optional<int32_t> Variant::toInt32() const {
  if (type_ == VarType::kInt32) return int32_;
  return std::nullopt;
}

std::optional<float> Variant::toFloat32() const {
  if (type_ == VarType::kFloat32) return float32_;
  // This widening is what lets an integer argument pass for a float parameter. Integers above 2^24
  // in magnitude can lose precision here.
  if (type_ == VarType::kInt32) return static_cast<float>(int32_);
  return std::nullopt;
}

std::optional<bool> Variant::toBool() const {
  if (type_ == VarType::kBool) return bool_;
  return std::nullopt;
}

std::optional<std::string_view> Variant::toString() const {
  // The view points into this Variant's own string, so it stays valid only while the Variant lives
  // unchanged.
  if (type_ == VarType::kString) return std::string_view(string_);
  return std::nullopt;
}

std::optional<ByteRef> Variant::toBytes() const {
  if (type_ == VarType::kBytes) return bytes_;
  return std::nullopt;
}

bool operator==(const Variant& a, const Variant& b) {
  // Values of different types never compare equal, so int32 1 differs from float 1.0.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VarType::kEmpty: return true;
    case VarType::kInt32: return a.int32_ == b.int32_;
    case VarType::kFloat32: return a.float32_ == b.float32_;
    case VarType::kBool: return a.bool_ == b.bool_;
    // Floats use ==, so a NaN differs from itself. Buffers compare by address, size and writable
    // flag, not by their bytes.
    case VarType::kString: return a.string_ == b.string_;
    case VarType::kBytes: return a.bytes_ == b.bytes_;
  }
  return false;
}

// Names agree with typeName(ParamType) for the shared kinds.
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
