// BasicSettings64.
#include "config/BasicSettings64.h"

#include <vector>

#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore {

namespace {

// Ends a path with exactly one added backslash when it has none: "A" becomes "A\", "A\" stays. An
// empty path becomes "\", which is why the constructor keeps an empty local path away from here.
std::string withBackslash(const std::string& path) {
  return (!path.empty() && path.back() == '\\') ? path : path + "\\";
}

// The common ending of every operation that failed: the code becomes the last error.
bool failed(const Win32Exception& e) {
  // The false below lets a catch block store the code and answer its caller in one statement.
  platform::setLastError(e.code());
  return false;
}

// The second half of a read-with-default whose value was missing: opens (or makes) the key
// and lets write store the default and hand it to the caller.
template <typename Write>
bool writeDefault(const std::string& path, platform::RegistryHandle hive, Write&& write) {
  // The key is created when absent. In the callers' lambdas the store comes before the assignment,
  // so a store that throws leaves the caller's value as it was.
  try {
    RegistryKey64 key(path, true, hive, RegistryKey64::kWriteAccess);
    write(key);
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

}  // namespace

// An empty localIdPath stays empty because scopePath reads it as "no scopes". The other paths get
// their closing backslash here, and everything below joins names to them without adding a
// separator.
BasicSettings64::BasicSettings64(const std::string& rootPath, const std::string& localIdPath,
                                 platform::RegistryHandle hive)
    : rootPath_(withBackslash(rootPath)),
      localIdPath_(localIdPath.empty() ? std::string() : withBackslash(localIdPath)),
      hive_(hive) {}

BasicSettings64::~BasicSettings64() = default;

// Without a local path the scope is ignored and the root itself is used. With root "A\" and local
// path "7\", kLocal gives "A\Local\7\" and any other scope gives "A\Shared\". The result is the
// caller's own string, overwritten.
std::string& BasicSettings64::scopePath(std::string& path, int32_t scope) {
  if (localIdPath_.empty()) path = rootPath_;
  else if (scope == kLocal) path = rootPath_ + "Local\\" + localIdPath_;
  else path = rootPath_ + "Shared\\";
  return path;
}

// An empty subKey yields the scope's own path, closing backslash included.
std::string BasicSettings64::keyPath(const std::string& subKey, int32_t scope) {
  std::string path;
  scopePath(path, scope);
  return path + subKey;
}

// Opens without creating, so asking leaves no key behind. Any failure to open answers false; the
// last error tells which one it was.
bool BasicSettings64::rootExists() {
  try {
    RegistryKey64 root(rootPath_, false, hive_, RegistryKey64::kReadAccess);
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

// Lets Win32Exception through; removeLocalSettings turns it into a last error.
void BasicSettings64::deleteTree(const std::string& path) {
  // The hive's own root opens the walk, so that a missing path is simply nothing to do.
  RegistryKey64 hive("", false, hive_, RegistryKey64::kWriteAccess);
  hive.recurseDeleteKey(path, hive_);
}

std::list<std::string> BasicSettings64::childrenOf(const std::string& path, uint32_t maximum) {
  std::list<std::string> names;
  RegistryKey64 key(path, false, hive_, RegistryKey64::kWriteAccess);
  key.getChildrenNames(names, maximum);
  return names;
}

// A prefix test that ignores ASCII case, as registry key names do. The root's closing backslash
// takes part, so with root "A\App\" the path "a\app\x" passes while "A\Apple" does not. The root
// itself is not under the root.
bool BasicSettings64::underRoot(const std::string& path) const {
  if (path.size() <= rootPath_.size()) return false;
  for (size_t i = 0; i < rootPath_.size(); ++i) {
    char a = path[i], b = rootPath_[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool BasicSettings64::getBinary(const std::string& subKey, const std::string& name, Data& value, int32_t scope) {
  try {
    RegistryKey64 key(keyPath(subKey, scope), false, hive_, RegistryKey64::kReadAccess);
    std::vector<uint8_t> bytes;
    // An absent value is reported by the return value rather than by an exception, so the error
    // code has to be set here.
    if (!key.getValue(name, bytes)) {
      platform::setLastError(platform::kErrorNotFound);
      return false;
    }
    // Cleared only after a successful read: a failed one leaves the caller's data alone.
    value.clear();
    value.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

bool BasicSettings64::getBinaryOrDefault(const std::string& subKey, const std::string& name, Data& value,
                                         const Data& defaultValue, int32_t scope) {
  const Found found = readOrCheckRoot(keyPath(subKey, scope), [&] { return getBinary(subKey, name, value, scope); });
  // Only Missing goes on to write the default. Any other outcome ends here, true for Value and
  // false for the rest, so a failed read never overwrites a stored setting.
  if (found != Found::Missing) return found == Found::Value;
  return writeDefault(keyPath(subKey, scope), hive_, [&](RegistryKey64& key) {
    const uint8_t* bytes = defaultValue.data();
    // A null data pointer is stored as an empty value, with no range built from it.
    key.setValue(name, bytes ? std::vector<uint8_t>(bytes, bytes + defaultValue.size()) : std::vector<uint8_t>());
    value = defaultValue;
  });
}

bool BasicSettings64::getDword(const std::string& subKey, const std::string& name, uint32_t& value, int32_t scope) {
  try {
    RegistryKey64 key(keyPath(subKey, scope), false, hive_, RegistryKey64::kReadAccess);
    // A false from the key is passed on without setting a last error here, unlike in getBinary.
    return key.getValue(name, value);
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

bool BasicSettings64::getDwordOrDefault(const std::string& subKey, const std::string& name, uint32_t& value,
                                        uint32_t defaultValue, int32_t scope) {
  const Found found = readOrCheckRoot(keyPath(subKey, scope), [&] { return getDword(subKey, name, value, scope); });
  if (found != Found::Missing) return found == Found::Value;
  return writeDefault(keyPath(subKey, scope), hive_, [&](RegistryKey64& key) {
    key.setValue(name, defaultValue);
    value = defaultValue;
  });
}

bool BasicSettings64::getString(const std::string& subKey, const std::string& name, std::string& value,
                                int32_t scope) {
  try {
    RegistryKey64 key(keyPath(subKey, scope), false, hive_, RegistryKey64::kReadAccess);
    return key.getValue(name, value);
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

bool BasicSettings64::getStringOrDefault(const std::string& subKey, const std::string& name, std::string& value,
                                         const std::string& defaultValue, int32_t scope) {
  const Found found = readOrCheckRoot(keyPath(subKey, scope), [&] { return getString(subKey, name, value, scope); });
  if (found != Found::Missing) return found == Found::Value;
  return writeDefault(keyPath(subKey, scope), hive_, [&](RegistryKey64& key) {
    key.setValue(name, defaultValue);
    value = defaultValue;
  });
}

bool BasicSettings64::setString(const std::string& subKey, const std::string& name, const std::string& value,
                                int32_t scope) {
  try {
    // Writing creates the key when needed; the reading methods open with false here and create
    // nothing.
    RegistryKey64 key(keyPath(subKey, scope), true, hive_, RegistryKey64::kWriteAccess);
    key.setValue(name, value);
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

bool BasicSettings64::setDword(const std::string& subKey, const std::string& name, uint32_t value, int32_t scope) {
  try {
    RegistryKey64 key(keyPath(subKey, scope), true, hive_, RegistryKey64::kWriteAccess);
    key.setValue(name, value);
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

bool BasicSettings64::listValueNames(const std::string& subKey, std::list<std::string>& names, int32_t scope) {
  // Refused before any key is opened, and without touching the last error.
  if (subKey.empty()) return false;
  try {
    RegistryKey64 key(keyPath(subKey, scope), false, hive_, RegistryKey64::kReadAccess);
    key.getValueNames(names);
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

// Opening the key itself first makes a missing one show up as an exception, where deleteTree would
// find nothing to do. Callers must be ready for that exception; other Win32 failures come back as
// false.
bool BasicSettings64::deleteKey(const std::string& subKey, int32_t scope) {
  const std::string path = keyPath(subKey, scope);
  try {
    RegistryKey64 key(path, false, hive_, RegistryKey64::kWriteAccess);
    key.recurseDeleteKey(path, hive_);
    return true;
  } catch (const Win32Exception& e) {
    if (e.code() == platform::kErrorFileNotFound) throw;  // a missing key is the caller's to hear about
    return failed(e);
  }
}

// The code is both returned and made the last error. Success leaves the last error unchanged.
int32_t BasicSettings64::removeValue(const std::string& subKey, const std::string& name, int32_t scope) {
  try {
    RegistryKey64 key(keyPath(subKey, scope), false, hive_, RegistryKey64::kWriteAccess);
    key.deleteValue(name);
    return platform::kErrorSuccess;
  } catch (const Win32Exception& e) {
    platform::setLastError(e.code());
    return e.code();
  }
}

// Without a local path the whole root goes. Otherwise this local branch goes first, and the root,
// shared settings included, follows only when no other local branch is left.
bool BasicSettings64::removeLocalSettings() {
  try {
    if (localIdPath_.empty()) {
      deleteTree(rootPath_);
      return true;
    }
    deleteTree(rootPath_ + "Local\\" + localIdPath_);
    // The branch must be deleted before this count, or it would be found itself. False here means
    // that others remain, with no last error set for it; the limit of 100 does not matter, as only
    // emptiness is asked.
    if (!childrenOf(rootPath_ + "Local\\", 100).empty()) return false;
    deleteTree(rootPath_);
    return true;
  } catch (const Win32Exception& e) {
    return failed(e);
  }
}

}  // namespace objstore
