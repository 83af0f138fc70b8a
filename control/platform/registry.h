// The registry store: keys with named string values, kept in a small text file that stands in
// for the system registry. Every change is made under an exclusive lock on a lock file beside
// the store and written beside the store and renamed into place, so two registrations at once
// never lose each other's work and a crash never leaves half a file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vexlor::ole {

// Keys are backslash-separated paths ("CLSID\{...}\InprocServer32"); the empty value name
// is the key's default value.
class RegistryData {
 public:
  void createKey(std::string_view key);
  void setValue(std::string_view key, std::string_view name, std::string_view value);
  std::optional<std::string> value(std::string_view key, std::string_view name = {}) const;
  bool hasKey(std::string_view key) const;
  // Removes the key, its values and every key below it.
  void removeTree(std::string_view key);
  // Removes the key if it has neither values nor subkeys.
  void removeIfEmpty(std::string_view key);

  bool empty() const { return keys_.empty(); }
  const std::map<std::string, std::map<std::string, std::string>, std::less<>>& keys() const { return keys_; }

  std::string serialize() const;
  static Status parse(std::string_view text, RegistryData* out);

  friend bool operator==(const RegistryData&, const RegistryData&) = default;

 private:
  std::map<std::string, std::map<std::string, std::string>, std::less<>> keys_;
};

class RegistryStore {
 public:
  explicit RegistryStore(std::string path) : path_(std::move(path)) {}

  // $VEXLOR_REGISTRY when set to an absolute path; else registry.txt in the folder vexlor-ole
  // under $XDG_DATA_HOME (when absolute) or ~/.local/share.
  static Status defaultPath(std::string* out);

  const std::string& path() const { return path_; }
  // A store that does not exist yet reads as empty.
  Status read(RegistryData* out) const;
  // Locks the store, reads it, lets edit change it and writes it back when edit succeeds.
  Status update(const std::function<Status(RegistryData&)>& edit);

 private:
  std::string path_;
};

}  // namespace vexlor::ole
