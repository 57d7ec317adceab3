// RegistryKey64: one open key of the system registry, always in the 64-bit view when the
// process is a 32-bit process on a 64-bit system, created on demand with a descriptor that
// grants everyone full access, inherited by sub-keys. Every platform failure is raised as a
// Win32Exception whose text names the operation; absence is an answer, not a failure.
//
// Objects are short-lived: the settings layer opens one per operation.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "system/Security.h"

namespace objstore {

class RegistryKey64 {
 public:
  // Query value, set value, create sub-key, enumerate sub-keys, notify: what writes,
  // existence checks and listings ask for.
  static constexpr uint32_t kWriteAccess = 31;
  static constexpr uint32_t kReadAccess = platform::kKeyRead;

  // Opens hive\path with the access mask, creating it when create is set. Raises what the
  // opening raised; no object exists then.
  RegistryKey64(const std::string& path, bool create, platform::RegistryHandle hive, uint32_t access);
  RegistryKey64(const RegistryKey64&) = delete;
  RegistryKey64& operator=(const RegistryKey64&) = delete;
  virtual ~RegistryKey64();

  // Opens hive\path with the access mask and closes it again, without raising: 0, or the
  // code the platform answered. Beside the throwing open, for callers to whom a missing or
  // unwritable key is a common answer (the logging gate): the same calls, the same answers.
  static int32_t tryOpen(const std::string& path, platform::RegistryHandle hive, uint32_t access);
  // The same question for a caller that asks it again and again (the logging gate): answer()
  // gives what tryOpen(path, hive, access) would.
  static std::unique_ptr<platform::KeyOpenCheck> openCheck(const std::string& path, platform::RegistryHandle hive,
                                                           uint32_t access);

  // Stores the mask and adds the 64-bit view under 32-bit emulation.
  virtual void setAccess(uint32_t mask);
  virtual void open(const std::string& path, bool create, platform::RegistryHandle hive);

  // False when the value does not exist; a value of another type raises.
  bool getValue(const std::string& name, uint32_t& value);
  bool getValue(const std::string& name, std::string& value);  // REG_EXPAND_SZ unexpanded
  bool getValue(const std::string& name, std::vector<uint8_t>& value);

  void setValue(const std::string& name, uint32_t value);                    // REG_DWORD
  void setValue(const std::string& name, const std::string& value);          // REG_SZ
  void setValue(const std::string& name, const std::vector<uint8_t>& value);  // REG_BINARY

  void deleteValue(const std::string& name);

  // Append the names in enumeration order; getChildrenNames stops after maximum names.
  void getChildrenNames(std::list<std::string>& names, uint32_t maximum);
  void getValueNames(std::list<std::string>& names);

  // Deletes hive\path with everything below it; a missing path is no failure. A key named
  // SOFTWARE (any case) is emptied but kept, wherever it is in the tree.
  bool recurseDeleteKey(const std::string& path, platform::RegistryHandle hive);

  platform::RegistryHandle handle() const { return key_; }
  uint32_t access() const { return access_; }

 protected:
  void regOpenKeyEx(const std::string& path, platform::RegistryHandle hive);
  void regCreateKeyEx(const std::string& path, platform::RegistryHandle hive);
  // For systems that create only one level per call: each prefix of the path in turn.
  void createKeyByComponents(const std::string& path, platform::RegistryHandle hive);

 private:
  // The mask with the 64-bit view added under 32-bit emulation.
  static uint32_t viewAccess(uint32_t mask);
  void closeKey();

  platform::RegistryHandle key_ = nullptr;
  SecurityEveryone security_{true};
  uint32_t access_ = 0;
};

}  // namespace objstore
