// The values that cross the dispatch interface: arguments and results of automation calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

  static Variant int32(int32_t v) { return Variant(Value(std::in_place_index<1>, v)); }
  static Variant float32(float v) { return Variant(Value(std::in_place_index<2>, v)); }
  static Variant boolean(bool v) { return Variant(Value(std::in_place_index<3>, v)); }
  static Variant string(std::string_view v) { return Variant(Value(std::in_place_index<4>, std::string(v))); }
  static Variant buffer(std::span<uint8_t> buffer) {
    return Variant(Value(std::in_place_index<5>, ByteRef{buffer.data(), buffer.size(), true}));
  }
  static Variant constBuffer(std::span<const uint8_t> buffer) {
    return Variant(
        Value(std::in_place_index<5>, ByteRef{const_cast<uint8_t*>(buffer.data()), buffer.size(), false}));
  }

  VarType type() const { return static_cast<VarType>(value_.index()); }
  bool empty() const { return type() == VarType::kEmpty; }

  // Each accessor yields a value only for the matching type; toFloat32 also takes an integer.
  std::optional<int32_t> toInt32() const;
  std::optional<float> toFloat32() const;
  std::optional<bool> toBool() const;
  std::optional<std::string_view> toString() const;
  std::optional<ByteRef> toBytes() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  using Value = std::variant<std::monostate, int32_t, float, bool, std::string, ByteRef>;
  explicit Variant(Value v) : value_(std::move(v)) {}

  Value value_;
};

const char* typeName(VarType t);

}  // namespace vexlor::ole
