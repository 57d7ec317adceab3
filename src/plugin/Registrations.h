// Which registries hold which prototypes. A registry does not own its prototypes, so a
// command that is destroyed while registered takes itself out of every registry that holds
// it: no registry is ever left pointing at a freed command (a host may keep a command over
// a stop, and may register one of its own and release it).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace objstore {

class Command;

namespace registrations {

using Registry = std::map<std::string, Command*>;

// Records that registry holds command; raises std::bad_alloc and records nothing when
// there is no room.
void add(Registry& registry, const Command* command);
// Forgets that registry holds command (its entry is the caller's to erase).
void remove(Registry& registry, const Command* command) noexcept;
namespace detail {

// One bit for each command that has links, chosen by its address, in one word: most
// destructions (every command but a prototype) learn from one load that they have none.
// Several commands may share a bit: a set bit only sends the destruction on to look.
inline std::atomic<uintptr_t> linkedBits{0};
inline uintptr_t bitOf(const Command* command) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(command);
  if constexpr (sizeof(uintptr_t) == 8) {
    return uintptr_t{1} << ((static_cast<uint64_t>(address) * 0x9E3779B97F4A7C15u) >> 58);
  } else {
    return uintptr_t{1} << ((static_cast<uint32_t>(address) * 0x9E3779B9u) >> 27);
  }
}
void forgetLinkedCommand(const Command* command) noexcept;

}  // namespace detail

// Erases every entry that points at command, in every registry.
inline void forgetCommand(const Command* command) noexcept {
  if (detail::linkedBits.load(std::memory_order_acquire) & detail::bitOf(command)) [[unlikely]]
    detail::forgetLinkedCommand(command);
}
// Forgets a registry that is dropped.
void forgetRegistry(Registry& registry) noexcept;
// A number that every call above changes (and every change to a registry goes with one of
// them): what was learnt of the registries under one number holds while it stays. Never 0,
// so that 0 may stand for "never learnt".
namespace detail {
// Odd, so never 0; moves on under the lock at every change of the links.
inline std::atomic<uint32_t> generation{1};
}  // namespace detail
inline uint32_t generation() noexcept { return detail::generation.load(std::memory_order_acquire); }

}  // namespace registrations
}  // namespace objstore
