// RegistryKey64.
#include "config/RegistryKey64.h"

#include <algorithm>
#include <cstring>

#include "config/AsciiCase.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "system/OsVersion.h"

namespace objstore {

namespace {

// Wraps one registry key handle: construction stores the access mask and opens the key, creating
// it if asked, and the value and listing methods then work on that handle until destruction closes
// it. tryOpen and recurseDeleteKey take a hive and path of their own and leave the held handle
// alone. Masks go through viewAccess before they are used to open the held key, while
// recurseDeleteKey borrows just the view bit from access_. Reads answer false for an absent value,
// and platform failures elsewhere mostly surface as Win32Exception.
const char kSource[] = "RegistryKey64";

// Closes a key handle that only one operation uses, also when it raises.
class ScopedKey {
 public:
  ScopedKey() = default;
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() {
    if (key_) platform::regCloseKey(key_);
  }
  // Meant to be filled once, while key_ is still null; a second fill would overwrite the first
  // handle without closing it.
  platform::RegistryHandle* out() { return &key_; }
  platform::RegistryHandle get() const { return key_; }

 private:
  platform::RegistryHandle key_ = nullptr;
};

}  // namespace

RegistryKey64::RegistryKey64(const std::string& path, bool create, platform::RegistryHandle hive, uint32_t access) {
  // open reads access_, so the mask must be stored first. Both calls are virtual, but during
  // construction they run this class's versions, not a derived override.
  setAccess(access);
  open(path, create, hive);
}

RegistryKey64::~RegistryKey64() { closeKey(); }

void RegistryKey64::closeKey() {
  if (key_) {
    platform::regCloseKey(key_);
    key_ = nullptr;
  }
}

uint32_t RegistryKey64::viewAccess(uint32_t mask) {
  return isRunningUnderWow64() ? mask | platform::kKeyWow64_64Key : mask;
}

void RegistryKey64::setAccess(uint32_t mask) { access_ = viewAccess(mask); }

int32_t RegistryKey64::tryOpen(const std::string& path, platform::RegistryHandle hive, uint32_t access) {
  platform::RegistryHandle key = nullptr;
  const int32_t rc = platform::regOpenKey(hive, path.c_str(), viewAccess(access), &key);
  // Only a successful open yields a handle to close; the caller gets the code and never the key.
  if (rc == platform::kErrorSuccess) platform::regCloseKey(key);
  return rc;
}

std::unique_ptr<platform::KeyOpenCheck> RegistryKey64::openCheck(const std::string& path,
                                                                 platform::RegistryHandle hive, uint32_t access) {
  return std::make_unique<platform::KeyOpenCheck>(hive, path, viewAccess(access));
}

void RegistryKey64::open(const std::string& path, bool create, platform::RegistryHandle hive) {
  try {
    regOpenKeyEx(path, hive);
  } catch (const Win32Exception&) {
    // With create set, any failed open leads to a creation attempt, not just a missing key; if
    // that fails too, its own exception is the one the caller sees.
    if (!create) throw;
    if (OsVersion::instance().isNt()) regCreateKeyEx(path, hive);
    else createKeyByComponents(path, hive);
  }
}

void RegistryKey64::regOpenKeyEx(const std::string& path, platform::RegistryHandle hive) {
  platform::RegistryHandle key = nullptr;
  int32_t rc = platform::regOpenKey(hive, path.c_str(), access_, &key);
  if (rc != platform::kErrorSuccess) throw Win32Exception("RegistryKey64::regOpenKeyEx()", rc, kSource, 566);
  // The old handle is closed only after the new one is in hand, so a failed open leaves the object
  // on its previous key.
  closeKey();
  key_ = key;
}

void RegistryKey64::regCreateKeyEx(const std::string& path, platform::RegistryHandle hive) {
  platform::RegistryHandle key = nullptr;
  int32_t rc = platform::regCreateKey(hive, path.c_str(), access_, security_.attributes(), &key);
  if (rc != platform::kErrorSuccess) throw Win32Exception("RegistryKey64::regCreateKeyEx()", rc, kSource, 591);
  // As in regOpenKeyEx, the held key is given up only once the replacement exists.
  closeKey();
  key_ = key;
}

void RegistryKey64::createKeyByComponents(const std::string& path, platform::RegistryHandle hive) {
  std::string prefix;
  std::string rest = path;
  // For Software\A\B the passes create Software, then Software\A, then Software\A\B. A level that
  // already exists is simply opened by the create call, so the walk can start at the top.
  while (!rest.empty()) {
    if (rest[0] == '\\') rest.erase(0, 1);
    const size_t cut = rest.find('\\');
    const std::string component = rest.substr(0, cut);
    // The remainder keeps its leading backslash, which the next pass strips: after Software it is
    // \A\B, then \B, then empty.
    rest = cut == std::string::npos ? std::string() : rest.substr(cut);
    prefix = prefix.empty() ? component : prefix + "\\" + component;
    regCreateKeyEx(prefix, hive);
    closeKey();
    if (prefix == path) break;
  }
  // Each level was closed again in the loop, so the full path is opened once more to leave the
  // object holding it.
  regOpenKeyEx(path, hive);
}

bool RegistryKey64::getValue(const std::string& name, uint32_t& value) {
  uint32_t type = platform::kRegNone;
  uint32_t data = 0;
  uint32_t size = sizeof data;
  int32_t rc = platform::regQueryValue(key_, name.c_str(), &type, reinterpret_cast<uint8_t*>(&data), &size);
  if (rc == platform::kErrorFileNotFound) return false;
  // Reading a value of another type can itself succeed, so the exception may carry code 0; the
  // text then gives the reason.
  if (rc != platform::kErrorSuccess || type != platform::kRegDword) {
    std::string text = "RegistryKey64::getValue(ulong)" + name;
    if (type != platform::kRegDword) text += " : incorrect value type";
    throw Win32Exception(text, rc, kSource, 200);
  }
  value = data;
  return true;
}

bool RegistryKey64::getValue(const std::string& name, std::string& value) {
  uint32_t type = platform::kRegNone;
  uint32_t size = 0;
  // The first query passes no buffer and learns only type and size, so a wrong type is refused
  // before anything is allocated.
  int32_t rc = platform::regQueryValue(key_, name.c_str(), &type, nullptr, &size);
  if (rc == platform::kErrorFileNotFound) return false;
  if (rc != platform::kErrorSuccess || (type != platform::kRegSz && type != platform::kRegExpandSz)) {
    std::string text = "RegistryKey64::getValue(string) " + name;
    if (type != platform::kRegSz) text += " : incorrect value type";
    throw Win32Exception(text, rc, kSource, 234);
  }
  std::vector<uint8_t> buffer(size);
  rc = platform::regQueryValue(key_, name.c_str(), &type, size ? buffer.data() : nullptr, &size);
  if (rc != platform::kErrorSuccess) throw Win32Exception("RegistryKey64::getValue() " + name, rc, kSource, 251);
  const auto* chars = reinterpret_cast<const char*>(buffer.data());
  // The value may have changed between the two queries, so the reported size is capped by what was
  // allocated and the scan stays inside the buffer.
  const size_t stored = size < buffer.size() ? size : buffer.size();
  // A stored terminator is optional: the bytes of ab with or without a closing NUL both give ab.
  // Anything after the first NUL is dropped.
  value.assign(chars, static_cast<size_t>(std::find(chars, chars + stored, '\0') - chars));
  return true;
}

bool RegistryKey64::getValue(const std::string& name, std::vector<uint8_t>& value) {
  uint32_t type = platform::kRegNone;
  uint32_t size = 0;
  // Here any failure of the size query is answered with false, whereas the text overload raises
  // everything except a missing value.
  if (platform::regQueryValue(key_, name.c_str(), &type, nullptr, &size) != platform::kErrorSuccess) return false;
  std::vector<uint8_t> buffer(size);
  int32_t rc = platform::regQueryValue(key_, name.c_str(), &type, size ? buffer.data() : nullptr, &size);
  // The value can disappear after the size query; that still counts as absence.
  if (rc == platform::kErrorFileNotFound) return false;
  if (rc != platform::kErrorSuccess || type != platform::kRegBinary) {
    std::string text = "RegistryKey64::getValue(binary)" + name;
    if (type != platform::kRegBinary) text += " : incorrect value type";
    throw Win32Exception(text, rc, kSource, 484);
  }
  buffer.resize(size < buffer.size() ? size : buffer.size());
  // Swapping last keeps the caller's vector untouched on every path that returns false or raises.
  value.swap(buffer);
  return true;
}

void RegistryKey64::setValue(const std::string& name, uint32_t value) {
  int32_t rc = platform::regSetValue(key_, name.c_str(), platform::kRegDword, reinterpret_cast<const uint8_t*>(&value),
                                     sizeof value);
  if (rc != platform::kErrorSuccess)
    throw Win32Exception("RegistryKey64::setValue(ulong): Unable to set " + name, rc, kSource, 276);
}

void RegistryKey64::setValue(const std::string& name, const std::string& value) {
  // The size counts the terminating NUL, so abc is stored as 4 bytes.
  int32_t rc = platform::regSetValue(key_, name.c_str(), platform::kRegSz,
                                     reinterpret_cast<const uint8_t*>(value.c_str()),
                                     static_cast<uint32_t>(value.size() + 1));
  if (rc != platform::kErrorSuccess)
    throw Win32Exception("RegistryKey64::setValue(string): Unable to set " + name, rc, kSource, 298);
}

void RegistryKey64::setValue(const std::string& name, const std::vector<uint8_t>& value) {
  // An empty vector may return a null data pointer; this byte supplies a real address while the
  // size passed stays 0.
  static const uint8_t kNothing = 0;
  int32_t rc = platform::regSetValue(key_, name.c_str(), platform::kRegBinary, value.empty() ? &kNothing : value.data(),
                                     static_cast<uint32_t>(value.size()));
  if (rc != platform::kErrorSuccess)
    throw Win32Exception("RegistryKey64::setValue(string): Unable to set " + name, rc, kSource, 513);
}

void RegistryKey64::deleteValue(const std::string& name) {
  int32_t rc = platform::regDeleteValue(key_, name.c_str());
  if (rc != platform::kErrorSuccess) throw Win32Exception("RegistryKey64::deleteValue()", rc, kSource, 147);
}

void RegistryKey64::getChildrenNames(std::list<std::string>& names, uint32_t maximum) {
  for (uint32_t index = 0; index < maximum; ++index) {
    char name[261];
    // The call replaces size with the length of the name it found, so the full buffer size has to
    // be set again for each index.
    uint32_t size = sizeof name;
    int32_t rc = platform::regEnumKey(key_, index, name, &size);
    if (rc == platform::kErrorNoMoreItems) break;
    if (rc != platform::kErrorSuccess) throw Win32Exception("RegistryKey64::getChildrenNames()", rc, kSource, 98);
    names.emplace_back(name, size);
  }
}

void RegistryKey64::getValueNames(std::list<std::string>& names) {
  for (uint32_t index = 0;; ++index) {
    char name[261];
    // Reset on each pass for the same reason as in getChildrenNames; the returned length then
    // bounds the copied name.
    uint32_t size = sizeof name;
    int32_t rc = platform::regEnumValue(key_, index, name, &size);
    if (rc == platform::kErrorNoMoreItems) break;
    if (rc != platform::kErrorSuccess) throw Win32Exception("RegistryKey64:getValueNames()", rc, kSource, 131);
    names.emplace_back(name, size);
  }
}

bool RegistryKey64::recurseDeleteKey(const std::string& path, platform::RegistryHandle hive) {
  // The tree is looked up and deleted in this object's view: under 32-bit emulation the
  // keys this class made are in the 64-bit view, and the other view would not find them.
  const uint32_t view = access_ & platform::kKeyWow64_64Key;
  {
    // The inner block closes this handle before the key itself is deleted below, because Windows
    // keeps a deleted key alive until its last handle is closed. An exception from a nested call
    // closes it as well.
    ScopedKey key;
    int32_t rc = platform::regOpenKey(hive, path.c_str(), kWriteAccess | view, key.out());
    if (rc == platform::kErrorFileNotFound) return true;
    if (rc != platform::kErrorSuccess)
      throw Win32Exception("RegistryKey64::recurseDeleteKey() RegOpenKey()", rc, kSource, 323);
    // Sub-key 0 again and again, as each is deleted; a SOFTWARE sub-key survives its own
    // deletion, so the walk steps past it or it would find it for ever.
    uint32_t index = 0;
    for (;;) {
      char name[256];
      uint32_t size = sizeof name;
      if (platform::regEnumKey(key.get(), index, name, &size) != platform::kErrorSuccess) break;
      const std::string child(name, size);
      // The child is addressed relative to its open parent, so the nested call receives a bare
      // name as its path.
      recurseDeleteKey(child, key.get());
      // With children A, SOFTWARE and Z in that order, A goes at index 0, SOFTWARE is emptied at 0
      // and moves the index to 1, Z goes at 1, and the next query at 1 ends the loop.
      if (equalsIgnoringAsciiCase(child, "SOFTWARE")) ++index;
    }
  }
  // The whole path is compared, so a path such as Software\Vorlent Laser is not exempt; only a
  // bare SOFTWARE, as nested calls pass it, is kept.
  if (equalsIgnoringAsciiCase(path, "SOFTWARE")) return true;
  int32_t rc = platform::regDeleteKey(hive, path.c_str(), view);
  if (rc != platform::kErrorSuccess)
    throw Win32Exception("RegistryKey64::recurseDeleteKey() RegDeleteKey()", rc, kSource, 347);
  return true;
}

}  // namespace objstore
