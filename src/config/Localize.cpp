// Localize and its process-wide instance.
#include "config/Localize.h"

#include <atomic>
#include <memory>

#include "config/LocalId.h"
#include "config/LocalizeConfig.h"
#include "config/LocalizeLegacy.h"
#include "system/Exception.h"
#include "system/CriticalSection.h"

namespace objstore {

namespace {

constexpr size_t kMaxPath = 255;

// The instance is read by any thread after start-up without the lock: the flag is atomic so
// that such a read is well defined.
std::atomic<bool> gCreated{false};
Localize* gInstance = nullptr;

CriticalSection& creationLock() {
  static CriticalSection lock;  // goes with the module, also when a host unloads it
  return lock;
}

// Paths are built in a buffer of 256 characters: what does not fit is cut off.
std::string& append(std::string& path, const std::string& text) {
  if (path.size() < kMaxPath) path.append(text, 0, kMaxPath - path.size());
  return path;
}

}  // namespace

void Localize::createInstance(const ModuleIdentity& module) {
  if (gCreated.load(std::memory_order_acquire)) return;
  CriticalSectionLock lock(&creationLock());
  if (gCreated.load(std::memory_order_relaxed)) return;
  std::unique_ptr<LocalizeBase> localize;
  try {
    localize = std::make_unique<LocalizeConfig>(module);
  } catch (const Win32Exception&) {
    localize = std::make_unique<LocalizeLegacy>(module);
  }
  gInstance = new Localize(localize.get());  // the base is handed over once the instance stands
  localize.release();
  gCreated.store(true, std::memory_order_release);
}

Localize& Localize::getInstance() {
  if (!gCreated.load(std::memory_order_acquire) || gInstance == nullptr)
    throw Win32Exception("You must call Localize::createInstance() before calling getInstance()", 0, "Localize", 41);
  return *gInstance;
}

void Localize::destroyInstance() {
  CriticalSectionLock lock(&creationLock());
  gCreated.store(false, std::memory_order_release);
  delete gInstance;
  gInstance = nullptr;
}

bool Localize::created() { return gCreated.load(std::memory_order_acquire); }

Localize::~Localize() { delete localize_; }

std::string Localize::localId() const { return localize_->localId(); }

std::string Localize::vendorKeyPath() const {
  std::string path = "Software\\";
  return append(path, localize_->vendorRegistryName());
}

std::string Localize::productKeyPath() const {
  std::string path = vendorKeyPath();
  return append(path, "\\Kry\\");
}

Localize::Localize(LocalizeBase* localize) : localize_(localize) {
  scopePathsKnown_ = makeScopePaths(localPath_, sharedPath_);
}

bool Localize::makeScopePaths(std::string& local, std::string& shared) const {
  std::string id;
  if (!GetLocalId(localize_->module(), id)) return false;
  shared = productKeyPath();
  local = shared;
  append(shared, "Shared\\");
  append(local, "Local\\");
  append(local, id);
  append(local, "\\");
  return true;
}

std::string Localize::registryPath(int32_t scope) const {
  if (scope != kScopeLocal && scope != kScopeShared) {
    std::string id;
    return scopePathsKnown_ || GetLocalId(localize_->module(), id) ? kTemporaryPath : std::string();
  }
  if (scopePathsKnown_) return scope == kScopeLocal ? localPath_ : sharedPath_;
  std::string local;
  std::string shared;
  if (!makeScopePaths(local, shared)) return std::string();
  return scope == kScopeLocal ? local : shared;
}

bool Localize::isTarn(const ModuleIdentity& module) const { return localize_->isTarn(module); }

bool Localize::matchesDevice(const std::string& deviceName) const { return localize_->matchesDevice(deviceName); }

}  // namespace objstore
