// Settings: BasicSettings64 bound to the module's registry tree through the vendor
// localisation (Software\<vendor>\Kry\ with Local\<local id>\ and Shared\), plus a few
// product questions. The logging gate builds one per decision and asks localKeyExists();
// the logger reads its switches with getDwordOrDefault("Logger", name, ..., kLocal).
//
// Construction raises Win32Exception only when Localize has no instance yet.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "config/BasicSettings64.h"
#include "config/Localize.h"

namespace objstore {

// The network transport generations of the product line, newest first: the name a
// registry value under Transports\Network carries for each, and the library that provides
// it (local id + library name + the platform's module extension, in the system directory).
struct TransportGeneration {
  const char* name;
  const char* library;
};
inline constexpr TransportGeneration kTransportGenerations[] = {{"NetLink2", "nlk2"}, {"NetLink", "nlnk"}};

class Settings : public BasicSettings64 {
 public:
  Settings();
  ~Settings() override;

  // Uninstall clean-up of this family; the vendor's tree goes too when no family is left and
  // the stores are empty or DeleteStoreOnUninstall asks for it.
  bool removeLocalSettings() override;
  std::string& scopePath(std::string& path, int32_t scope) override;

  // Whether the Local key could be opened for writing at construction (or the last refresh).
  virtual bool localKeyExists();
  // The same question asked now, without a Settings object: what every logging gate asks.
  static bool localKeyWritable(const Localize& localize);
  // 0, or 1359 when the Local key cannot be opened for writing.
  virtual int32_t refreshLocalKeyExists();
  virtual bool isTarn(const ModuleIdentity& module);
  // Settings\Inbox is set and not 0.
  virtual bool isInbox();
  // The newest transport generation the registry lists, else the newest whose library is
  // installed: 0 with its name, or 1168.
  virtual int32_t networkTransport(std::string& transport);
  // Puts, at the front of names, the rest of every enabled Runtime\SupportedDevices value
  // name that begins with prefix (without regard to case): 0, or 1168.
  virtual int32_t supportedDevices(std::list<std::string>& names, const std::string& prefix);

 private:
  explicit Settings(Localize& localize);
  bool openLocalKey();

  bool localKeyExists_ = false;
  Localize& localize_;
};

}  // namespace objstore
