// The arguments of "objstore-log on": which switches to write with which values. Parsed
// whole before anything is written, so that one wrong argument writes nothing.
//
//   on [COMPONENT[=LEVELS]]... [--all LEVELS] [--no-time] [--no-pid] [--no-tid]
//
// LEVELS is a comma-separated list of levels, each a level (one bit) in decimal ("8"), a
// mask in hexadecimal ("0x0A") or a level name ("L8", "trace", "All", "None"); the list is
// their union. A component without "=LEVELS" gets every level.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace objstore::logtool {

struct SwitchChange {
  // Value names (as the module writes them) and values, in the order to write them:
  // startLog, the header switches, "All", then the components as given.
  std::vector<std::pair<std::string, uint32_t>> values;
};

enum class ParseResult { Ok, Refused, Usage };

struct SwitchParse {
  ParseResult result = ParseResult::Ok;
  std::string message;  // why it was refused, for the error stream
  SwitchChange change;
};

// args: what follows "on".
SwitchParse parseOnArguments(const std::vector<std::string>& args);

// One LEVELS text; false with why when it is not one.
bool parseLevels(const std::string& text, uint32_t& mask, std::string& why);

}  // namespace objstore::logtool
