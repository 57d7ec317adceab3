// BasicSettings64: typed settings on top of the registry, addressed by scope, sub-key and
// value name. Nothing here raises (but deleteKey of a missing key): a failure is a false
// answer and the thread's last-error value set to the system code.
//
// A value's key is the scope's path followed directly by the sub-key, so a sub-key may hold
// backslashes of its own. Reads with a default write the default back when the value is
// missing, but only into a tree whose root exists. Every operation opens and closes its own
// keys; objects are cheap and may be made per use.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "objstore/Data.h"
#include "platform/Registry.h"

namespace objstore {

class BasicSettings64 {
 public:
  static constexpr int32_t kLocal = 0;
  static constexpr int32_t kShared = 1;

  // Both paths get a trailing backslash when they lack one (an empty local id path stays
  // empty, and then every scope is the root).
  BasicSettings64(const std::string& rootPath, const std::string& localIdPath, platform::RegistryHandle hive);
  BasicSettings64(const BasicSettings64&) = delete;
  BasicSettings64& operator=(const BasicSettings64&) = delete;
  virtual ~BasicSettings64();

  virtual bool getBinaryOrDefault(const std::string& subKey, const std::string& name, Data& value,
                                  const Data& defaultValue, int32_t scope);
  // Last error 1168 when the value is missing.
  virtual bool getBinary(const std::string& subKey, const std::string& name, Data& value, int32_t scope);
  virtual bool getDwordOrDefault(const std::string& subKey, const std::string& name, uint32_t& value,
                                 uint32_t defaultValue, int32_t scope);
  // A missing value leaves the last error untouched.
  virtual bool getDword(const std::string& subKey, const std::string& name, uint32_t& value, int32_t scope);
  virtual bool getStringOrDefault(const std::string& subKey, const std::string& name, std::string& value,
                                  const std::string& defaultValue, int32_t scope);
  virtual bool getString(const std::string& subKey, const std::string& name, std::string& value, int32_t scope);
  virtual bool setString(const std::string& subKey, const std::string& name, const std::string& value, int32_t scope);
  virtual bool setDword(const std::string& subKey, const std::string& name, uint32_t value, int32_t scope);
  // An empty sub-key answers false without asking the registry.
  virtual bool listValueNames(const std::string& subKey, std::list<std::string>& names, int32_t scope);
  // Deletes the key and everything below it; a missing key raises its Win32Exception.
  virtual bool deleteKey(const std::string& subKey, int32_t scope);
  // 0, or the system code of the failure.
  virtual int32_t removeValue(const std::string& subKey, const std::string& name, int32_t scope);
  // Deletes this family's settings, and the whole tree when no other family is left.
  virtual bool removeLocalSettings();
  virtual std::string& scopePath(std::string& path, int32_t scope);

  const std::string& rootPath() const { return rootPath_; }
  const std::string& localIdPath() const { return localIdPath_; }
  platform::RegistryHandle hive() const { return hive_; }

 protected:
  std::string keyPath(const std::string& subKey, int32_t scope);
  // Deletes path with all its sub-keys; a missing path is no failure. Raises.
  void deleteTree(const std::string& path);
  // Up to maximum sub-key names of path. Raises.
  std::list<std::string> childrenOf(const std::string& path, uint32_t maximum);
  bool rootExists();
  bool underRoot(const std::string& path) const;

  // The plain read of a read-with-default, under its rule that defaults go only into a tree
  // whose root exists. A key below the root proves the root is there, so the read comes
  // first and the root is opened only when the read fails or the key lies elsewhere (the
  // temporary scope): the answers and last-error values are those of root-first order.
  enum class Found { Value, Missing, NoRoot };
  template <typename Read>
  Found readOrCheckRoot(const std::string& path, Read&& read) {
    if (underRoot(path)) {
      if (read()) return Found::Value;
      return rootExists() ? Found::Missing : Found::NoRoot;
    }
    if (!rootExists()) return Found::NoRoot;
    return read() ? Found::Value : Found::Missing;
  }

  std::string rootPath_;
  std::string localIdPath_;
  platform::RegistryHandle hive_;
};

}  // namespace objstore
