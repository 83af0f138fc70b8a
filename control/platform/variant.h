// The values that cross the dispatch interface: arguments and results of automation calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexlor::ole {

enum class VarType : uint8_t { kEmpty, kInt32, kFloat32, kBool, kString, kBytes };

// A caller's byte buffer passed by reference. The length travels with the address, so a
// method can never read or write past the buffer; a read-only reference is never written.
struct ByteRef {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool writable = false;

  friend bool operator==(const ByteRef&, const ByteRef&) = default;

  std::span<const uint8_t> view() const { return {data, size}; }
  std::span<uint8_t> mutableView() const { return writable ? std::span<uint8_t>(data, size) : std::span<uint8_t>(); }
};

class Variant {
 public:
  Variant() = default;

  static Variant int32(int32_t v) {
    Variant r(VarType::kInt32);
    r.int32_ = v;
    return r;
  }
  static Variant float32(float v) {
    Variant r(VarType::kFloat32);
    r.float32_ = v;
    return r;
  }
  static Variant boolean(bool v) {
    Variant r(VarType::kBool);
    r.bool_ = v;
    return r;
  }
  static Variant string(std::string_view v) {
    Variant r(VarType::kString);
    r.string_ = v;
    return r;
  }
  // A buffer the callee may write.
  static Variant buffer(std::span<uint8_t> b) {
    Variant r(VarType::kBytes);
    r.bytes_ = ByteRef{b.data(), b.size(), true};
    return r;
  }
  // A buffer the callee only reads.
  static Variant constBuffer(std::span<const uint8_t> b) {
    Variant r(VarType::kBytes);
    r.bytes_ = ByteRef{const_cast<uint8_t*>(b.data()), b.size(), false};
    return r;
  }

  VarType type() const { return type_; }
  bool empty() const { return type_ == VarType::kEmpty; }

  // Each accessor yields a value only for the matching type; toFloat32 also takes an integer.
  std::optional<int32_t> toInt32() const;
  std::optional<float> toFloat32() const;
  std::optional<bool> toBool() const;
  std::optional<std::string_view> toString() const;
  std::optional<ByteRef> toBytes() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  explicit Variant(VarType t) : type_(t) {}

  // Only the member that type_ names is meaningful.
  VarType type_ = VarType::kEmpty;
  int32_t int32_ = 0;
  float float32_ = 0;
  bool bool_ = false;
  std::string string_;
  ByteRef bytes_;
};

const char* typeName(VarType t);

}  // namespace vexlor::ole
