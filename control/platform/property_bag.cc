// Property bag storage and the two directions of the exchange.
#include "control/platform/property_bag.h"

namespace vexlor::ole {

HResult PropertyBag::read(std::string_view name, Variant* out) const {
  // The std::less<> comparator lets find take the string_view without building a string. *out is
  // left untouched when the name is missing.
  const auto it = values_.find(name);
  if (it == values_.end()) return kInvalidArg;
  *out = it->second;
  return kOk;
}

HResult PropertyBag::write(std::string_view name, const Variant& value) {
  if (value.type() == VarType::kBytes) return kTypeMismatch;
  values_.insert_or_assign(std::string(name), value);
  return kOk;
}

HResult PropExchange::exchangeInt32(std::string_view name, int32_t* value, int32_t defaultValue) {
  if (!isLoading()) return out_->write(name, Variant::int32(*value));
  Variant v;
  // A missing name leaves *value at the default and still succeeds. A value that is present but
  // does not convert fails the load and leaves *value unchanged.
  if (in_->read(name, &v) != kOk) {
    *value = defaultValue;
    return kOk;
  }
  const auto n = v.toInt32();
  if (!n) return kTypeMismatch;
  *value = *n;
  return kOk;
}

HResult PropExchange::exchangeVersion(uint32_t* version, uint32_t current, bool allowConversion) {
  if (!isLoading()) {
    *version = current;
    return out_->write("_Version", Variant::int32(static_cast<int32_t>(current)));
  }
  int32_t stored = 0;
  // A bag with no version loads as the current one. With current 0x00010000 and a stored
  // 0x00010001, *version becomes 0x00010001 and the call fails unless allowConversion is set.
  if (const HResult h = exchangeInt32("_Version", &stored, static_cast<int32_t>(current)); failed(h)) return h;
  *version = static_cast<uint32_t>(stored);
  if (*version != current && !allowConversion) return kFail;
  return kOk;
}

}  // namespace vexlor::ole
