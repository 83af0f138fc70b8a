// Persistent properties: a bag of named values a container saves with its document, and the
// exchange through which a control writes its properties into a bag or reads them back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "control/platform/hresult.h"
#include "control/platform/variant.h"

namespace vexlor::ole {

class PropertyBag {
 public:
  // kInvalidArg when there is no such property.
  HResult read(std::string_view name, Variant* out) const;
  // Buffer references are not values and are refused with kTypeMismatch.
  HResult write(std::string_view name, const Variant& value);

  size_t size() const { return values_.size(); }
  const std::map<std::string, Variant, std::less<>>& values() const { return values_; }

 private:
  std::map<std::string, Variant, std::less<>> values_;
};

// One direction of a property exchange. When loading, a missing property takes its default
// and one of the wrong type fails the load.
class PropExchange {
 public:
  static PropExchange saving(PropertyBag& bag) { return PropExchange(&bag, nullptr); }
  static PropExchange loading(const PropertyBag& bag) { return PropExchange(nullptr, &bag); }

  bool isLoading() const { return in_ != nullptr; }
  HResult exchangeInt32(std::string_view name, int32_t* value, int32_t defaultValue);
  // The version is major << 16 | minor. Loading a different version fails unless conversion
  // is allowed; the version found is kept in *version either way.
  HResult exchangeVersion(uint32_t* version, uint32_t current, bool allowConversion);

 private:
  PropExchange(PropertyBag* out, const PropertyBag* in) : out_(out), in_(in) {}

  PropertyBag* out_;
  const PropertyBag* in_;
};

}  // namespace vexlor::ole
