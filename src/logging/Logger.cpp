// Logger, its creation and destruction, and the logging gate.
#include "logging/Logger.h"

#include <new>
#include <vector>

#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "config/Settings.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "system/Exception.h"
#include "platform/SystemPaths.h"
#include "system/CriticalSection.h"

namespace objstore {

namespace {

CriticalSection& creationLock() {
  static CriticalSection lock;
  return lock;
}

std::string expandedAllUsers() {
  const char text[] = "%ALLUSERSPROFILE%\\";
  const uint32_t size = platform::expandEnvironmentStrings(text, nullptr, 0);
  if (size == 0) return std::string();
  std::vector<char> buffer(size, '\0');
  const uint32_t written = platform::expandEnvironmentStrings(text, buffer.data(), size);
  if (written == 0 || written > size) return std::string();
  return std::string(buffer.data());
}

}  // namespace

std::string Logger::logPathText() { return expandedAllUsers() + Localize::getInstance().localId() + ".log"; }

Logger::Logger() : BasicLogger(logPathText(), 25), settings_(std::make_unique<Settings>()) {}

Logger::~Logger() = default;

void Logger::readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) {
  // A failed read leaves value as the caller set it.
  settings_->getDwordOrDefault("Logger", name, value, defaultValue, 0);
}

void Logger::createInstance() {
  if (published()) return;
  CriticalSectionLock lock(&creationLock());
  if (published()) return;
  auto* logger = new Logger();  // a throwing constructor frees the memory itself
  logger->setComponentWidth(15);
  if (published()) {
    delete logger;
    return;
  }
  publish(logger);
}

void Logger::destroyInstance() {
  CriticalSectionLock lock(&creationLock());
  BasicLogger* logger = published();
  // The gate's pointer goes first, so that no caller of isLogging can reach the logger
  // while it is being destroyed.
  publish(nullptr);
  unpublish();
  delete logger;
}

// Made at the first decision, for the path the localisation gives then: while the local id
// cannot be obtained the path is not fixed yet, and every decision asks afresh.
platform::KeyOpenCheck* Logger::localKeyCheck(const Localize& localize) {
  CriticalSectionLock lock(&checkLock_);
  if (platform::KeyOpenCheck* made = localKey_.load(std::memory_order_acquire)) return made;
  const std::string path = localize.registryPath(Localize::kScopeLocal);
  if (path.empty()) return nullptr;
  localKeyOwned_ = RegistryKey64::openCheck(path, platform::localMachineKey(), RegistryKey64::kWriteAccess);
  localKeyFor_.store(&localize, std::memory_order_relaxed);
  localKey_.store(localKeyOwned_.get(), std::memory_order_release);
  return localKeyOwned_.get();
}

bool Logger::localKeyWritable() {
  // No localisation: there is no registry tree to read switches from.
  if (!Localize::created()) return false;
  const Localize& localize = Localize::getInstance();
  platform::KeyOpenCheck* check = localKey_.load(std::memory_order_acquire);
  if (!check) check = localKeyCheck(localize);
  // A localisation made anew since (only a test does that while a logger lives) may name
  // another key.
  if (!check || localKeyFor_.load(std::memory_order_relaxed) != &localize)
    return Settings::localKeyWritable(localize);
  return check->answer() == platform::kErrorSuccess;
}

bool isLoggingWithLogger(const LoggerComponent& component, uint32_t level) {
  // Only Logger publishes a logger for the gate.
  auto* logger = static_cast<Logger*>(BasicLogger::gateLogger());
  try {
    if (!logger || !logger->localKeyWritable()) return false;
  } catch (const Win32Exception&) {
    return false;  // the localisation went away meanwhile
  } catch (const std::bad_alloc&) {
    return false;
  }
  return logger->isEnabledFor(component, level);
}

}  // namespace objstore
