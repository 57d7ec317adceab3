// Logger: the module's logger. Its file is the local id's log in the all-users profile
// directory, shared by every process of the family; its switches are registry values under
// the Local scope's "Logger" sub-key, read through the five-second cache.
//
// isLogging is the gate every caller asks before it builds a message: false at once
// without a logger, false when the module's Local key cannot be opened for writing, else
// the logger's own decision.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "logging/BasicLogger.h"
#include "system/CriticalSection.h"

namespace objstore {

class Localize;
class Settings;

namespace platform {
class KeyOpenCheck;
}

class Logger : public BasicLogger {
 public:
  Logger();
  ~Logger() override;

  void readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) override;

  // Builds and publishes the single logger; nothing when one exists. Needs Localize.
  static void createInstance();
  // Destroys the single logger and forgets it.
  static void destroyInstance();

  // "%ALLUSERSPROFILE%\\" expanded, the local id and ".log".
  static std::string logPathText();

  // What the gate asks before the logger's own decision: whether the module's Local key
  // opens for writing now. One opening of the key in meaning; asked again while nothing in
  // the registry changed, it is answered without opening it again where the platform can
  // tell (platform::KeyOpenCheck).
  bool localKeyWritable();

 private:
  platform::KeyOpenCheck* localKeyCheck(const Localize& localize);

  std::unique_ptr<Settings> settings_;
  CriticalSection checkLock_;
  std::unique_ptr<platform::KeyOpenCheck> localKeyOwned_;
  std::atomic<platform::KeyOpenCheck*> localKey_{nullptr};
  std::atomic<const Localize*> localKeyFor_{nullptr};
};

// The gate past its first test: the Local key and the logger's decision.
bool isLoggingWithLogger(const LoggerComponent& component, uint32_t level);

inline bool isLogging(const LoggerComponent& component, uint32_t level) {
  // Laid out for the answer without a logger: one pointer test, whatever of the rest the
  // compiler inlines stays off that path.
  if (BasicLogger::gateLogger() == nullptr) [[likely]]
    return false;
  return isLoggingWithLogger(component, level);
}

}  // namespace objstore
