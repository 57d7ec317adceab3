// POSIX backend: key lookups remembered per process while the store file's change counter
// shows that nothing changed.
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

namespace {

// Paths are compared without regard to ASCII case, as the store's NOCASE collation does.
std::string foldedPath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

}  // namespace

// The header's bytes 18 and 19 (file format write and read versions: 2 in write-ahead-log
// mode, where commits need not touch the counter) and 24 to 27 (the change counter,
// big-endian), in one read through SQLite's own handle: a descriptor of our own on the
// file would drop SQLite's locks when closed.
// The sole user's store changes only by its own commits, which changes_ counts: nothing
// need be read (its log leaves the header's counter as it was anyway).
bool RegistryStore::readChangeCounter(uint32_t* counter) {
  if (soleUser_) {
    *counter = 0;
    return true;
  }
  if (!file_ || !file_->pMethods) return false;
  unsigned char header[10];
  if (file_->pMethods->xRead(file_, header, sizeof header, 18) != SQLITE_OK) return false;
  if (header[0] != 1 || header[1] != 1) return false;
  *counter = static_cast<uint32_t>(header[6]) << 24 | static_cast<uint32_t>(header[7]) << 16 |
             static_cast<uint32_t>(header[8]) << 8 | header[9];
  return true;
}

void RegistryStore::mapHeader(dev_t device, ino_t inode) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // The file checked and opened by SQLite (nobody else can rename names in its directory),
  // holding its first page: a read of the mapping never lies past the end of the file.
  if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode || !S_ISREG(st.st_mode) ||
      st.st_size < 100) {
    ::close(fd);
    return;
  }
  void* mapping = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    ::close(fd);
    return;
  }
  header_ = static_cast<const unsigned char*>(mapping);
  headerFd_ = fd;
}

void RegistryStore::unmapHeader() {
  if (header_) ::munmap(const_cast<unsigned char*>(header_), 4096);
  header_ = nullptr;
  if (headerFd_ >= 0) ::close(headerFd_);
  headerFd_ = -1;
}

// The same bytes as readChangeCounter(), from the page cache as every process's writes
// leave it. A read torn by a commit under way gives a counter that matches no stamp.
bool RegistryStore::mappedChangeCounter(uint32_t* counter) const {
  if (!header_) return false;
  const uint16_t versions = __atomic_load_n(reinterpret_cast<const uint16_t*>(header_ + 18), __ATOMIC_ACQUIRE);
  if (versions != 0x0101) return false;
  const uint32_t big = __atomic_load_n(reinterpret_cast<const uint32_t*>(header_ + 24), __ATOMIC_ACQUIRE);
  *counter = __builtin_bswap32(big);
  return true;
}

bool RegistryStore::changeStamp(ChangeStamp* stamp) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (inBatch_ || !mappedChangeCounter(&stamp->counter)) return false;
  stamp->changes = changes_.load();
  return true;
}

bool RegistryStore::changeStampHolds(const ChangeStamp& stamp) const {
  uint32_t counter = 0;
  return mappedChangeCounter(&counter) && counter == stamp.counter &&
         changes_.load(std::memory_order_acquire) == stamp.changes;
}

void RegistryStore::remember(uint32_t counter, std::string_view path, const CachedKey& key) {
  // Bounded: a process that walks a huge tree starts afresh instead of growing without end.
  constexpr size_t kMaxCached = 4096;
  if (!cacheValid_ || cacheCounter_ != counter || cacheChanges_ != changes_ || cachedIds_.size() >= kMaxCached) {
    cachedIds_.clear();
    cachedLive_.clear();
    cacheValid_ = true;
    cacheCounter_ = counter;
    cacheChanges_ = changes_;
  }
  cachedIds_[foldedPath(path)] = key;
  if (key.id != 0) cachedLive_.insert(key.id);
}

int32_t RegistryStore::findKeyCached(std::string_view path, CachedKey* key, bool trusted, uint32_t now) {
  if (!trusted) return findKey(path, &key->id, &key->security);
  if (cacheCurrent(trusted, now)) {
    auto found = cachedIds_.find(foldedPath(path));
    if (found != cachedIds_.end()) {
      if (found->second.id == 0) return kErrorFileNotFound;
      *key = found->second;
      return kErrorSuccess;
    }
  }
  if (soleUser_) {
    const int32_t code = findKey(path, &key->id, &key->security);
    if (code == kErrorSuccess || code == kErrorFileNotFound)
      remember(now, path, code == kErrorSuccess ? *key : CachedKey());
    return code;
  }
  // The lookup and a second read of the counter inside one read transaction: the counter
  // then belongs to exactly the content the lookup saw (no writer can commit in between).
  Statement begin(beginRead_);
  if (begin.step() != SQLITE_DONE) return findKey(path, &key->id, &key->security);
  const int32_t code = findKey(path, &key->id, &key->security);
  uint32_t inside = 0;
  const bool counted = (code == kErrorSuccess || code == kErrorFileNotFound) && readChangeCounter(&inside);
  Statement commit(commit_);
  if (commit.step() != SQLITE_DONE) {
    Statement rollback(rollback_);
    rollback.step();
    return code;
  }
  if (counted) remember(inside, path, code == kErrorSuccess ? *key : CachedKey());
  return code;
}

int32_t RegistryStore::checkBaseCached(int64_t baseId, bool trusted, uint32_t now) {
  if (baseId == kRootId || (cacheCurrent(trusted, now) && cachedLive_.count(baseId))) return kErrorSuccess;
  return keyExists(baseId);
}

}  // namespace objstore::platform::posix
