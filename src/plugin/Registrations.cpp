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

// The commands that have links, for a destruction to learn without the lock that it has
// none (every command but a prototype): written under the lock, a slot per command, cleared
// when its last link goes. More registered commands than slots send every destruction to
// the lock until the links are all gone.
constexpr size_t kKnownSlots = 16;
std::atomic<const Command*> gKnown[kKnownSlots] = {};
std::atomic<size_t> gKnownEnd{0};  // no slot from here on was ever filled
std::atomic<bool> gTooMany{false};

// Every change of the links goes with every change of a registry.
void moveOn() { detail::generation.fetch_add(2, std::memory_order_release); }

// Under the lock, after a link to command was added.
void know(const Command* command) {
  detail::linkedBits.fetch_or(detail::bitOf(command), std::memory_order_release);
  std::atomic<const Command*>* empty = nullptr;
  for (std::atomic<const Command*>& slot : gKnown) {
    const Command* held = slot.load(std::memory_order_relaxed);
    if (held == command) return;
    if (!held && !empty) empty = &slot;
  }
  if (empty) {
    empty->store(command, std::memory_order_release);
    const auto end = static_cast<size_t>(empty - gKnown) + 1;
    if (end > gKnownEnd.load(std::memory_order_relaxed)) gKnownEnd.store(end, std::memory_order_release);
  } else {
    gTooMany.store(true, std::memory_order_release);
  }
}

// Under the lock, after links were dropped: the slots of commands left without one.
void forgetUnlinked() {
  for (std::atomic<const Command*>& slot : gKnown) {
    const Command* held = slot.load(std::memory_order_relaxed);
    if (!held) continue;
    const bool linked = gLinks && std::any_of(gLinks->begin(), gLinks->end(),
                                              [held](const Link& link) { return link.command == held; });
    if (!linked) slot.store(nullptr, std::memory_order_release);
  }
  if (!gLinks) gTooMany.store(false, std::memory_order_release);
  uintptr_t bits = 0;
  if (gLinks)
    for (const Link& link : *gLinks) bits |= detail::bitOf(link.command);
  detail::linkedBits.store(bits, std::memory_order_release);
}

// Whether command may have links; false only when it surely has none.
bool mayBeLinked(const Command* command) {
  if (gCount.load(std::memory_order_acquire) == 0) return false;
  if (gTooMany.load(std::memory_order_acquire)) return true;
  const size_t end = gKnownEnd.load(std::memory_order_acquire);
  for (size_t i = 0; i < end; ++i)
    if (gKnown[i].load(std::memory_order_acquire) == command) return true;
  return false;
}

}  // namespace

void add(Registry& registry, const Command* command) {
  std::lock_guard<std::mutex> hold(gLock);
  // Before anything can fail: a caller whose add fails takes its new entry out again.
  moveOn();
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
  know(command);
  gCount.store(gLinks->size(), std::memory_order_release);
}

namespace {

// Under the lock: drops the links that match, and the list once it is empty.
template <class Match>
void dropLinks(Match&& match) {
  moveOn();
  if (!gLinks) return;
  gLinks->erase(std::remove_if(gLinks->begin(), gLinks->end(), match), gLinks->end());
  gCount.store(gLinks->size(), std::memory_order_release);
  if (gLinks->empty()) {
    delete gLinks;
    gLinks = nullptr;
  }
  forgetUnlinked();
}

}  // namespace

void remove(Registry& registry, const Command* command) noexcept {
  std::lock_guard<std::mutex> hold(gLock);
  dropLinks([&](const Link& link) { return link.registry == &registry && link.command == command; });
}

void detail::forgetLinkedCommand(const Command* command) noexcept {
  if (!mayBeLinked(command)) return;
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
