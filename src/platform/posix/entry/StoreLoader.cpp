// The module's side of the private store: RegistryStore's members as the module's registry
// calls use them, forwarded to the store's library beside the module file, loaded by its
// full path the first time a host names a private store (never through a search path, and
// only a file that nobody but root or this user may change).
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/ErrorCodes.h"
#include "platform/ModuleFile.h"
#include "platform/posix/registry/StoreInterface.h"

namespace objstore::platform::posix {

namespace {

// Owned by root or by us, and writable by nobody else.
bool ownedSafely(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class StoreLibrary {
 public:
  // A child forked while another thread loaded the library finds the lock held by a thread
  // it does not have: made anew there, and the load tried again if it had not ended.
  StoreLibrary() { ::pthread_atfork(nullptr, nullptr, &afterForkInChild); }
  ~StoreLibrary() {
    // Unloaded with the module, unless a store of it is still held (its code must stay).
    if (handle_ && interface_.load()->release()) ::dlclose(handle_);
  }

  const StoreInterface* get(std::string* reason) {
    if (const StoreInterface* loaded = interface_.load(std::memory_order_acquire)) return loaded;
    std::lock_guard<std::mutex> lock(lock_);
    if (!tried_) {
      tried_ = true;
      load();
    }
    if (!interface_.load() && reason) *reason = why_;
    return interface_.load();
  }

  const StoreInterface* loaded() const { return interface_.load(std::memory_order_acquire); }

 private:
  static void afterForkInChild();

  void load() {
    std::string module;
    if (!moduleFileName(currentModule(), module) || module.find('/') == std::string::npos) {
      why_ = "the store's library: the module's own file is unknown";
      return;
    }
    const std::string directory = module.substr(0, module.rfind('/'));
    const std::string path = directory + "/" + OBJSTORE_STORE_LIBRARY;
    struct stat dir {}, file {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool sound = fd >= 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && ownedSafely(file) &&
                       ::stat(directory.c_str(), &dir) == 0 && ownedSafely(dir);
    if (fd >= 0) ::close(fd);
    if (!sound) {
      why_ = path + ": missing, or another user may change it";
      return;
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* entry = handle_ ? reinterpret_cast<const StoreInterface* (*)()>(::dlsym(handle_, "objstore_store_interface"))
                          : nullptr;
    const StoreInterface* table = entry ? entry() : nullptr;
    if (!table || table->version != StoreInterface::kVersion) {
      why_ = path + ": not the store's library of this build";
      if (handle_) ::dlclose(handle_);
      handle_ = nullptr;
      return;
    }
    interface_.store(table, std::memory_order_release);
  }

  std::mutex lock_;
  bool tried_ = false;
  std::string why_;
  void* handle_ = nullptr;
  std::atomic<const StoreInterface*> interface_{nullptr};
};

StoreLibrary gLibrary;

void StoreLibrary::afterForkInChild() {
  new (&gLibrary.lock_) std::mutex;
  if (!gLibrary.interface_.load()) {
    gLibrary.tried_ = false;
    if (gLibrary.handle_) ::dlclose(gLibrary.handle_);
    gLibrary.handle_ = nullptr;
  }
}

// Every store object was made by the library, which is loaded for as long as one exists.
const StoreInterface& library() { return *gLibrary.loaded(); }

}  // namespace

std::shared_ptr<RegistryStore> RegistryStore::current(int32_t* error, std::string* reason) {
  const StoreInterface* table = gLibrary.get(reason);
  if (!table) {
    *error = kErrorModNotFound;
    return nullptr;
  }
  return table->current(error, reason);
}

int32_t RegistryStore::openKey(int64_t baseId, const std::string& basePath, const char* relative, bool create,
                               int64_t* id, std::string* fullPath, bool* created, const StoreCaller& caller,
                               bool* writable) {
  return library().openKey(*this, baseId, basePath, relative, create, id, fullPath, created, caller, writable);
}

int32_t RegistryStore::deleteKey(int64_t baseId, const std::string& basePath, const char* relative, uint32_t uid) {
  return library().deleteKey(*this, baseId, basePath, relative, uid);
}

int32_t RegistryStore::queryValue(int64_t key, const char* name, uint32_t* type, std::vector<uint8_t>* data) {
  return library().queryValue(*this, key, name, type, data);
}

int32_t RegistryStore::setValue(int64_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size,
                                uint32_t uid) {
  return library().setValue(*this, key, name, type, data, size, uid);
}

int32_t RegistryStore::deleteValue(int64_t key, const char* name, uint32_t uid) {
  return library().deleteValue(*this, key, name, uid);
}

int32_t RegistryStore::enumKey(int64_t key, uint32_t index, std::string* name) {
  return library().enumKey(*this, key, index, name);
}

int32_t RegistryStore::enumValue(int64_t key, uint32_t index, std::string* name) {
  return library().enumValue(*this, key, index, name);
}

int32_t RegistryStore::applyBatch(const std::vector<protocol::BatchOperation>& ops, uint32_t uid,
                                  uint32_t* failedIndex) {
  return library().applyBatch(*this, ops, uid, failedIndex);
}

bool RegistryStore::changeStamp(ChangeStamp* stamp) { return library().changeStamp(*this, stamp); }

bool RegistryStore::changeStampHolds(const ChangeStamp& stamp) const {
  return library().changeStampHolds(*this, stamp);
}

int32_t RegistryStore::keyInfo(int64_t id, std::string* path, KeySecurity* security) {
  return library().keyInfo(*this, id, path, security);
}

}  // namespace objstore::platform::posix
