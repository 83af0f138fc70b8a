// The registry store's text form, locking and atomic rewrite.
#include "control/platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/file_io.h"

namespace vexlor::ole {
namespace {

// This header must open every store; parse refuses any text that does not begin with it.
constexpr std::string_view kHeader = "# vexlor-ole registry 1\n";
// A 16 MiB cap passed to readWholeFile.
constexpr uint64_t kMaxStoreBytes = uint64_t{16} << 20;

// True only for keys strictly below root at a separator. For root "A\B", "A\B\C" is below it,
// while "A\BC" and "A\B" itself are not.
bool isBelow(std::string_view key, std::string_view root) {
  return key.size() > root.size() && key.substr(0, root.size()) == root && key[root.size()] == '\\';
}

// Fields are separated by tabs and lines by newlines, so those (and the escape character
// itself) are written as %XX inside fields; backslashes, which every key holds, stay as they are.
void appendEscaped(std::string* out, std::string_view field) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : field) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      *out += '%';
      *out += kHex[static_cast<uint8_t>(c) >> 4];
      *out += kHex[static_cast<uint8_t>(c) & 15];
    } else {
      *out += c;
    }
  }
}

// Only the upper-case hex digits that appendEscaped writes are accepted. A '%' followed by fewer
// than two characters, or by any non-hex character, makes the whole field invalid. For example,
// "%4" fails and "%25" gives "%".
std::optional<std::string> unescape(std::string_view field) {
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;
    const int hi = hex(field[i + 1]), lo = hex(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Status makeDirectories(const std::string& dir) {
  if (dir.empty()) return Status::Ok();
  struct stat st {};
  // An existing path that is not a folder is an error rather than being replaced.
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status::Ok() : IoError("registry folder is not a folder");
  const size_t slash = dir.find_last_of('/');
  // Parents are created first, recursively. A slash at position 0 is the root and is skipped.
  if (slash != std::string::npos && slash > 0) VEXLOR_RETURN_IF_ERROR(makeDirectories(dir.substr(0, slash)));
  // EEXIST is tolerated because another process may create the folder between the stat and the
  // mkdir.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return IoError("cannot create the registry folder");
  return Status::Ok();
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An exclusive or shared lock on the lock file beside the store, held for the object's life.
// The store itself is replaced by rename on every write, so it cannot carry the lock.
class StoreLock {
 public:
  Status acquire(const std::string& storePath, bool exclusive) {
    // O_CREAT makes the lock file on first use; it is never removed.
    fd_ = open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return IoError("cannot open the registry lock");
    int r;
    // A signal that interrupts the wait retries the call instead of failing the lock.
    do r = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    while (r != 0 && errno == EINTR);
    if (r != 0) return IoError("cannot lock the registry");
    return Status::Ok();
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }

 private:
  int fd_ = -1;
};

Status readUnlocked(const std::string& path, RegistryData* out) {
  *out = RegistryData();
  std::vector<uint8_t> bytes;
  // A missing file reads as empty. Other access errors fall through to readWholeFile, which
  // reports them. *out is reset first, so the caller never sees stale keys.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return Status::Ok();
  VEXLOR_RETURN_IF_ERROR(readWholeFile(path, &bytes, kMaxStoreBytes));
  return RegistryData::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

}  // namespace

// try_emplace leaves an existing key and its values as they are.
void RegistryData::createKey(std::string_view key) { keys_.try_emplace(std::string(key)); }

void RegistryData::setValue(std::string_view key, std::string_view name, std::string_view value) {
  // operator[] creates the key if needed; a value of the same name is replaced.
  keys_[std::string(key)].insert_or_assign(std::string(name), std::string(value));
}

std::optional<std::string> RegistryData::value(std::string_view key, std::string_view name) const {
  const auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  const auto v = k->second.find(std::string(name));
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool RegistryData::hasKey(std::string_view key) const { return keys_.find(key) != keys_.end(); }

void RegistryData::removeTree(std::string_view key) {
  for (auto it = keys_.lower_bound(key); it != keys_.end() && (it->first == key || isBelow(it->first, key));)
    it = keys_.erase(it);
}

void RegistryData::removeIfEmpty(std::string_view key) {
  const auto it = keys_.find(key);
  if (it == keys_.end() || !it->second.empty()) return;
  const auto next = std::next(it);
  if (next != keys_.end() && isBelow(next->first, key)) return;
  keys_.erase(it);
}

std::string RegistryData::serialize() const {
  std::string out(kHeader);
  for (const auto& [key, values] : keys_) {
    // A key without values gets a line of its own. A key with values is implied by its value
    // lines, e.g. default "x" on K writes "K", an empty name field and "x", separated by tabs.
    if (values.empty()) {
      appendEscaped(&out, key);
      out += '\n';
    }
    for (const auto& [name, value] : values) {
      appendEscaped(&out, key);
      out += '\t';
      appendEscaped(&out, name);
      out += '\t';
      appendEscaped(&out, value);
      out += '\n';
    }
  }
  return out;
}

// The result is built in a local and moved into *out only at the end, so a corrupt store leaves
// *out as it was.
Status RegistryData::parse(std::string_view text, RegistryData* out) {
  RegistryData data;
  if (text.substr(0, kHeader.size()) != kHeader) return Corrupt("not a registry store");
  text.remove_prefix(kHeader.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The last line must also end in a newline; a store cut off mid-line is refused.
    if (end == std::string_view::npos) return Corrupt("registry store ends inside a line");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::vector<std::string> fields;
    // Escaped tabs appear as %09 inside fields, so only real separators split here.
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      const auto field = unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (!field) return Corrupt("bad escape in the registry store");
      fields.push_back(*field);
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields[0].empty()) return Corrupt("empty key in the registry store");
    // One field declares a key and three set a value; two fields, or four or more, are corrupt.
    if (fields.size() == 1) {
      data.createKey(fields[0]);
    } else if (fields.size() == 3) {
      data.setValue(fields[0], fields[1], fields[2]);
    } else {
      return Corrupt("bad line in the registry store");
    }
  }
  *out = std::move(data);
  return Status::Ok();
}

Status RegistryStore::defaultPath(std::string* out) {
  const char* override = std::getenv("VEXLOR_REGISTRY");
  // A relative override is ignored, and the lookup falls through to the XDG and HOME rules.
  if (override && override[0] == '/') {
    *out = override;
    return Status::Ok();
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return IoError("no home folder for the registry store");
    base = std::string(home) + "/.local/share";
  }
  *out = base + "/vexlor-ole/registry.txt";
  return Status::Ok();
}

Status RegistryStore::read(RegistryData* out) const {
  struct stat st {};
  // Reading never creates the folder or the lock file while the folder is absent.
  if (stat(parentOf(path_).c_str(), &st) != 0) {  // no folder yet: nothing was ever registered
    *out = RegistryData();
    return Status::Ok();
  }
  StoreLock lock;
  // A shared lock lets readers run together but waits while an update holds the exclusive lock.
  VEXLOR_RETURN_IF_ERROR(lock.acquire(path_, false));
  return readUnlocked(path_, out);
}

Status RegistryStore::update(const std::function<Status(RegistryData&)>& edit) {
  // The folder must exist before the lock file beside the store can be created.
  VEXLOR_RETURN_IF_ERROR(makeDirectories(parentOf(path_)));
  StoreLock lock;
  VEXLOR_RETURN_IF_ERROR(lock.acquire(path_, true));
  RegistryData data;
  VEXLOR_RETURN_IF_ERROR(readUnlocked(path_, &data));
  // If edit fails, nothing is written and the store on disk is unchanged.
  VEXLOR_RETURN_IF_ERROR(edit(data));
  const std::string text = data.serialize();
  // The exclusive lock is held until the rename completes, so a concurrent update cannot read the
  // old contents and overwrite this change.
  return writeFileAtomically(path_, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace vexlor::ole
