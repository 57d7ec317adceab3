// The names an administrator switches the shared log with: the module's components (each
// also the registry value of its mask), the level bits, "startLog" and the three header
// switches, all under the Local scope's "Logger" key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/LoggerComponent.h"

namespace objstore::logtool {

inline constexpr const char* kLoggerSubKey = "Logger";
inline constexpr const char* kStartLog = "startLog";

struct HeaderSwitch {
  const char* name;     // the registry value
  const char* option;   // what turns it off on the command line
  const char* meaning;  // the column it puts in front of each record
};
inline constexpr HeaderSwitch kHeaderSwitches[] = {
    {"Clocktime_In_Header", "--no-time", "local time"},
    {"Proc_Id_In_Header", "--no-pid", "process id"},
    {"Thread_Id_In_Header", "--no-tid", "thread id"},
};
inline constexpr uint32_t kHeaderDefault = 1;

// The module's 31 components in the order it defines them ("All" among them: the mask of
// every component).
const std::vector<const LoggerComponent*>& moduleComponents();
// The component of that name, compared without regard to case as the registry compares
// value names; null when there is none.
const LoggerComponent* findComponent(const std::string& name);
// "Bidi, ComClientBidi, ...": the names as the module writes them.
std::string componentList();

struct LevelName {
  const char* name;
  uint32_t mask;
};
// The module's level constants by their names, and "trace": the level of its entry-point
// traces.
inline constexpr LevelName kLevelNames[] = {
    {"None", LogLevel::None}, {"L1", LogLevel::L1},   {"L2", LogLevel::L2},     {"L4", LogLevel::L4},
    {"L8", LogLevel::L8},     {"L16", LogLevel::L16}, {"All", LogLevel::All},   {"trace", LogLevel::L8},
};

// A mask as the status shows it: "0x0000000a (2, 8)", "0xffffffff (every level)", "0x0 (none)".
std::string describeMask(uint32_t mask);

}  // namespace objstore::logtool
