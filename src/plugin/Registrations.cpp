// The links between registries and the prototypes they hold.
#include "plugin/Registrations.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace objstore::registrations {

namespace {

struct Link {
  Registry* registry;
  const Command* command;
};

// Built without a constructor call and never destroyed (a command or a manager may go at
// process exit after any other static): the mutex is constant-initialised and the list is
// freed whenever it empties.
std::mutex gLock;
std::vector<Link>* gLinks = nullptr;
std::atomic<size_t> gCount{0};  // links held; read without the lock by every destruction

}  // namespace

void add(Registry& registry, const Command* command) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!gLinks) gLinks = new std::vector<Link>();
  try {
    gLinks->push_back(Link{&registry, command});
  } catch (...) {
    if (gLinks->empty()) {
      delete gLinks;
      gLinks = nullptr;
    }
    throw;
  }
  gCount.store(gLinks->size(), std::memory_order_release);
}

namespace {

// Under the lock: drops the links that match, and the list once it is empty.
template <class Match>
void dropLinks(Match&& match) {
  if (!gLinks) return;
  gLinks->erase(std::remove_if(gLinks->begin(), gLinks->end(), match), gLinks->end());
  gCount.store(gLinks->size(), std::memory_order_release);
  if (gLinks->empty()) {
    delete gLinks;
    gLinks = nullptr;
  }
}

}  // namespace

void remove(Registry& registry, const Command* command) noexcept {
  std::lock_guard<std::mutex> hold(gLock);
  dropLinks([&](const Link& link) { return link.registry == &registry && link.command == command; });
}

void forgetCommand(const Command* command) noexcept {
  if (gCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(gLock);
  dropLinks([&](const Link& link) {
    if (link.command != command) return false;
    Registry& registry = *link.registry;
    for (auto it = registry.begin(); it != registry.end();) {
      it = it->second == command ? registry.erase(it) : std::next(it);
    }
    return true;
  });
}

void forgetRegistry(Registry& registry) noexcept {
  if (gCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(gLock);
  dropLinks([&](const Link& link) { return link.registry == &registry; });
}

}  // namespace objstore::registrations
