// Which registries hold which prototypes. A registry does not own its prototypes, so a
// command that is destroyed while registered takes itself out of every registry that holds
// it: no registry is ever left pointing at a freed command (a host may keep a command over
// a stop, and may register one of its own and release it).
#pragma once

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
// Erases every entry that points at command, in every registry.
void forgetCommand(const Command* command) noexcept;
// Forgets a registry that is dropped.
void forgetRegistry(Registry& registry) noexcept;
// A number that every call above changes (and every change to a registry goes with one of
// them): what was learnt of the registries under one number holds while it stays. Never 0,
// so that 0 may stand for "never learnt".
uint32_t generation() noexcept;

}  // namespace registrations
}  // namespace objstore
