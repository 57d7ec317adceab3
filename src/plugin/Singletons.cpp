// The module's singletons, the start lock and the reference count.
#include "plugin/Singletons.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "commands/ObjStoreCommand.h"
#include "config/Localize.h"
#include "logging/Logger.h"
#include "plugin/ModuleContext.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/ObjectStorePacketManager.h"
#include "system/CriticalSection.h"
#include "system/OsVersion.h"

namespace objstore {

namespace {

platform::ModuleHandle gModuleHandle = nullptr;

// A process-wide pointer, its created flag and its own creation lock. The flag is read
// without the lock first; atomics make that first read well defined.
template <class T, bool kDeleteAtUnload>
struct Singleton {
  std::atomic<T*> pointer{nullptr};
  std::atomic<bool> created{false};
  CriticalSection lock;

  // A manager that a getter built while the module was stopped lives until the next
  // tear-down; when the module is unloaded (or the process ends) first, it goes with the
  // module instead of staying allocated by a module that is gone. A context that is still
  // running is the host's to stop.
  ~Singleton() {
    if (kDeleteAtUnload) delete pointer.load();
  }

  T* get() {
    if (created.load(std::memory_order_acquire)) return pointer.load(std::memory_order_acquire);
    CriticalSectionLock hold(&lock);
    if (!created.load(std::memory_order_acquire)) {
      T* object = new T();  // a throwing constructor frees the memory; the flag stays clear
      pointer.store(object, std::memory_order_release);
      created.store(true, std::memory_order_release);
    }
    return pointer.load(std::memory_order_acquire);
  }

  void destroy() {
    T* object = pointer.load();
    delete object;
    pointer.store(nullptr);
    created.store(false);
  }
};

Singleton<ObjectStoreCommandManager, true>& commandManagers() {
  static Singleton<ObjectStoreCommandManager, true> s;
  return s;
}
Singleton<ObjectStorePacketManager, true>& packetManagers() {
  static Singleton<ObjectStorePacketManager, true> s;
  return s;
}
Singleton<ModuleContext, false>& contexts() {
  static Singleton<ModuleContext, false> s;
  return s;
}

// The start lock: built on first use, destroyed at process exit.
CriticalSection& startLock() {
  static CriticalSection lock;
  return lock;
}

int32_t gUsers = 0;

}  // namespace

ObjectStoreCommandManager* commandManagerInstance() { return commandManagers().get(); }
ObjectStorePacketManager* packetManagerInstance() { return packetManagers().get(); }
ModuleContext* moduleContextInstance() { return contexts().get(); }

void setModuleHandle(platform::ModuleHandle handle) { gModuleHandle = handle; }
platform::ModuleHandle moduleHandle() { return gModuleHandle; }

// A failure that is not a Win32Exception (memory running out, say) must not reach the host
// either: it answers the matching system code. A failure is never answered with 0, which
// the host reads as success: an exception that carries no code answers 1359.
template <class Operation>
int32_t answerCode(Operation&& operation) {
  try {
    return operation();
  } catch (const Win32Exception& e) {
    return e.code() != 0 ? e.code() : platform::kErrorInternalError;
  } catch (const std::bad_alloc&) {
    return platform::kErrorNotEnoughMemory;
  } catch (...) {
    return platform::kErrorInternalError;
  }
}

int32_t moduleLoadError() { return OsVersion::loadError(); }

int32_t interpreterInitialize() {
  // A module whose load failed stays unusable: every start answers why.
  if (const int32_t error = moduleLoadError()) return error;
  return answerCode([] {
    CriticalSectionLock lock(&startLock());
    if (gUsers == 0) moduleContextInstance();
    ++gUsers;
    return 0;
  });
}

int32_t interpreterUninitialize() {
  return answerCode([] {
    CriticalSectionLock lock(&startLock());
    // Counted down only once the tear-down is through: a failed stop leaves the count as it was.
    if (gUsers == 1) tearDownModuleContext();
    --gUsers;
    return 0;
  });
}

namespace {

// The getters' trace never reaches the host.
void traceGetter(const char* line) {
  try {
    if (isLogging(components::ObjInterpreter, LogLevel::L8))
      BasicLogger::getInstance().log(components::ObjInterpreter, LogLevel::L8, line);
  } catch (const Win32Exception&) {
  } catch (const std::exception&) {
  }
}

}  // namespace

CommandManager* hostCommandManager() {
  traceGetter("ObjectStoreInterpreter::GetCommandManager()");
  try {
    return commandManagerInstance();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PacketManager* hostPacketManager() {
  traceGetter("ObjectStoreInterpreter::GetPacketManager()");
  try {
    return packetManagerInstance();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t interpreterUsers() {
  CriticalSectionLock lock(&startLock());
  return gUsers;
}

bool moduleContextBuilt() { return contexts().created.load(std::memory_order_acquire); }

void destroyManagers() {
  packetManagers().destroy();
  commandManagers().destroy();
}

void tearDownModuleContext() {
  ModuleContext* context = contexts().pointer.load();
  if (!context) return;
  CriticalSectionLock lock(&contexts().lock);
  delete context->prototype();
  destroyManagers();
  Logger::destroyInstance();
  Localize::destroyInstance();
  contexts().destroy();
}

}  // namespace objstore
