// Logger, its creation and destruction, and the logging gate.
#include "logging/Logger.h"

#include <vector>

#include "config/Localize.h"
#include "config/Settings.h"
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

bool isLoggingWithLogger(const LoggerComponent& component, uint32_t level) {
  try {
    if (!Settings::localKeyWritable(Localize::getInstance())) return false;
  } catch (const Win32Exception&) {
    return false;  // no localisation: there is no registry tree to read switches from
  }
  return BasicLogger::getInstance().isEnabledFor(component, level);
}

}  // namespace objstore
