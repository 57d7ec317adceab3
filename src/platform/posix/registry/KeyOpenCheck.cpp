// POSIX backend: one key's opening asked again and again, its answer kept while nothing it
// depends on can have changed.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/posix/registry/RegistryBatch.h"
#include "platform/posix/registry/RegistryClient.h"
#include "platform/posix/registry/RegistryStore.h"

extern char** environ;

namespace objstore::platform {

namespace {

using posix::RegistryClient;
using posix::RegistryStore;

// The variables that say which registry a call reaches (RegistryBatch.cpp, RegistryService.cpp).
constexpr const char* kNamingVariables[] = {"OBJSTORE_REGISTRY=", "OBJSTORE_REGISTRY_SOCKET="};
constexpr size_t kNamingCount = sizeof kNamingVariables / sizeof kNamingVariables[0];
constexpr size_t kAbsent = ~size_t{0};

// The environment as the registry calls last read it, in a form that tells without reading
// it through whether it may read differently now: the array, its length and last entry (a
// variable added is appended, one removed shortens the array or shifts what follows it) and
// the entries of the variables that name the registry (a new value is a new entry). Every
// setenv, unsetenv, putenv and clearenv leaves a mark that matters here; a string handed to
// putenv and then rewritten in place, or an entry of the array overwritten by hand, does not.
struct EnvironmentView {
  char** array = nullptr;
  size_t count = 0;
  char* last = nullptr;
  size_t at[kNamingCount] = {kAbsent, kAbsent};
  char* entry[kNamingCount] = {nullptr, nullptr};
};

EnvironmentView environmentNow() {
  EnvironmentView view;
  view.array = environ;
  if (!view.array) return view;
  for (char** e = view.array; *e; ++e, ++view.count) {
    for (size_t i = 0; i < kNamingCount; ++i) {
      if (view.at[i] == kAbsent && std::strncmp(*e, kNamingVariables[i], std::strlen(kNamingVariables[i])) == 0) {
        view.at[i] = view.count;
        view.entry[i] = *e;
      }
    }
  }
  if (view.count) view.last = view.array[view.count - 1];
  return view;
}

// The array is never shorter than it was (the C library shrinks it in place; a new array is
// a new address): reading at the old length stays inside it.
bool environmentReadsAsBefore(const EnvironmentView& view) {
  char** const array = environ;
  if (array != view.array) return false;
  if (!array) return true;
  if (array[view.count] != nullptr) return false;
  if (view.count && array[view.count - 1] != view.last) return false;
  for (size_t i = 0; i < kNamingCount; ++i)
    if (view.at[i] != kAbsent && array[view.at[i]] != view.entry[i]) return false;
  return true;
}

// What one answer was given under.
struct Kept {
  EnvironmentView environment;
  RegistryClient* client = nullptr;
  RegistryClient::KeyStamp key;
  RegistryStore* store = nullptr;
  RegistryStore::ChangeStamp changes;
  int32_t code = 0;
};

}  // namespace

// A kept answer is read without a lock: its fields are written only between two moves of
// sequence (odd while they are being written), and a reader that sees sequence move, or
// odd, opens the key instead. No lock is held while a key is opened, and the one that
// guards publishing is only ever tried: a fork while another thread holds it leaves the
// child opening the key each time, never waiting.
struct KeyOpenCheck::State {
  RegistryHandle parent = nullptr;
  std::string path;
  uint32_t access = 0;

  std::mutex publishing;
  std::atomic<uint32_t> sequence{0};  // 0: nothing kept
  std::atomic<char**> envArray{nullptr};
  std::atomic<size_t> envCount{0};
  std::atomic<char*> envLast{nullptr};
  std::atomic<size_t> envAt[kNamingCount];
  std::atomic<char*> envEntry[kNamingCount];
  std::atomic<RegistryClient*> client{nullptr};
  std::atomic<uint64_t> epoch{0};
  std::atomic<uint64_t> tree{0};
  std::atomic<RegistryStore*> store{nullptr};
  std::atomic<uint32_t> counter{0};
  std::atomic<uint64_t> changes{0};
  std::atomic<int32_t> code{0};
  // Every client and store a kept answer named, alive for as long as this object: a reader
  // may still hold the pointer of one just replaced. Under publishing.
  std::vector<std::shared_ptr<RegistryClient>> clients;
  std::vector<std::shared_ptr<RegistryStore>> stores;

  int32_t open() const {
    RegistryHandle key = nullptr;
    const int32_t code = regOpenKey(parent, path.c_str(), access, &key);
    if (code == kErrorSuccess) regCloseKey(key);
    return code;
  }

  Kept read() const {
    Kept k;
    k.environment.array = envArray.load(std::memory_order_relaxed);
    k.environment.count = envCount.load(std::memory_order_relaxed);
    k.environment.last = envLast.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kNamingCount; ++i) {
      k.environment.at[i] = envAt[i].load(std::memory_order_relaxed);
      k.environment.entry[i] = envEntry[i].load(std::memory_order_relaxed);
    }
    k.client = client.load(std::memory_order_relaxed);
    k.key.epoch = epoch.load(std::memory_order_relaxed);
    k.key.tree = tree.load(std::memory_order_relaxed);
    k.store = store.load(std::memory_order_relaxed);
    k.changes.counter = counter.load(std::memory_order_relaxed);
    k.changes.changes = changes.load(std::memory_order_relaxed);
    k.code = code.load(std::memory_order_relaxed);
    return k;
  }

  void publish(const Kept& k, std::shared_ptr<RegistryClient> keptClient, std::shared_ptr<RegistryStore> keptStore) {
    std::unique_lock<std::mutex> lock(publishing, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread publishes what it found
    if (keptClient && std::find(clients.begin(), clients.end(), keptClient) == clients.end())
      clients.push_back(std::move(keptClient));
    if (keptStore && std::find(stores.begin(), stores.end(), keptStore) == stores.end())
      stores.push_back(std::move(keptStore));
    const uint32_t before = sequence.load(std::memory_order_relaxed);
    if (before & 1) return;  // left odd by a thread the fork did not copy
    sequence.store(before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    envArray.store(k.environment.array, std::memory_order_relaxed);
    envCount.store(k.environment.count, std::memory_order_relaxed);
    envLast.store(k.environment.last, std::memory_order_relaxed);
    for (size_t i = 0; i < kNamingCount; ++i) {
      envAt[i].store(k.environment.at[i], std::memory_order_relaxed);
      envEntry[i].store(k.environment.entry[i], std::memory_order_relaxed);
    }
    client.store(k.client, std::memory_order_relaxed);
    epoch.store(k.key.epoch, std::memory_order_relaxed);
    tree.store(k.key.tree, std::memory_order_relaxed);
    store.store(k.store, std::memory_order_relaxed);
    counter.store(k.changes.counter, std::memory_order_relaxed);
    changes.store(k.changes.changes, std::memory_order_relaxed);
    code.store(k.code, std::memory_order_relaxed);
    sequence.store(before + 2, std::memory_order_release);
  }

  static bool holds(const Kept& k, bool look) {
    if (!environmentReadsAsBefore(k.environment)) return false;
    return k.store ? k.store->changeStampHolds(k.changes) : k.client->keyStampHolds(k.key, look);
  }

  // The kept answer, when it is whole and still holds; look: the service's connection may be
  // looked at for a sign of life.
  bool kept(bool look, int32_t* code) const {
    const uint32_t seen = sequence.load(std::memory_order_acquire);
    if (seen == 0 || (seen & 1) != 0) return false;
    const Kept k = read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) != seen || !holds(k, look)) return false;
    *code = k.code;
    return true;
  }

  int32_t askAndKeep() {
    int32_t code = kErrorSuccess;
    // A kept answer that lacked only a recent sign of the service's life.
    if (kept(true, &code)) return code;
    Kept fresh;
    fresh.environment = environmentNow();
    bool stamped = false;
    std::shared_ptr<RegistryStore> store;
    std::shared_ptr<RegistryClient> client;
    if (posix::usesDirectStore()) {
      int32_t error = kErrorSuccess;
      store = RegistryStore::current(&error);
      stamped = store && store->changeStamp(&fresh.changes);
      fresh.store = store.get();
    } else {
      client = RegistryClient::current();
      stamped = client->keyStamp(&fresh.key);
      fresh.client = client.get();
    }
    fresh.code = open();
    // Kept only when nothing moved while the key was opened: the answer belongs to the
    // registry the stamps describe.
    if (stamped && holds(fresh, false)) publish(fresh, std::move(client), std::move(store));
    return fresh.code;
  }
};

KeyOpenCheck::KeyOpenCheck(RegistryHandle parent, std::string path, uint32_t access) : state_(new State) {
  state_->parent = parent;
  state_->path = std::move(path);
  state_->access = access;
}

KeyOpenCheck::~KeyOpenCheck() = default;

int32_t KeyOpenCheck::answer() {
  State& s = *state_;
  // Handles other than the root may be closed and their numbers reused: not kept.
  if (s.parent != localMachineKey()) return s.open();
  int32_t code = kErrorSuccess;
  if (s.kept(false, &code)) return code;
  return s.askAndKeep();
}

}  // namespace objstore::platform
