// The switch-argument parser.
#include "SwitchArguments.h"

#include <map>

#include "LogNames.h"

namespace objstore::logtool {

namespace {

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Tries the level names first, then a 0x mask, then a decimal level. mask is set only on success,
// why only on failure.
bool parseOneLevel(const std::string& item, uint32_t& mask, std::string& why) {
  if (item.empty()) {
    why = "an empty level";
    return false;
  }
  for (const LevelName& level : kLevelNames) {
    if (lower(item) == lower(level.name)) {
      mask = level.mask;
      return true;
    }
  }
  uint64_t value = 0;
  if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
    for (size_t i = 2; i < item.size(); ++i) {
      const char c = static_cast<char>(lower(std::string(1, item[i]))[0]);
      const bool digit = c >= '0' && c <= '9', letter = c >= 'a' && c <= 'f';
      if (!digit && !letter) {
        why = "'" + item + "' is not a hexadecimal mask";
        return false;
      }
      value = value * 16 + static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
      // Tested per digit, so that a long mask is refused before the 64-bit value could wrap;
      // leading zeros do no harm.
      if (value > 0xFFFFFFFFull) {
        why = "'" + item + "' does not fit 32 bits";
        return false;
      }
    }
    mask = static_cast<uint32_t>(value);
    return true;
  }
  for (char c : item) {
    if (c < '0' || c > '9') {
      why = "'" + item + "' is not a level: give 1, 2, 4, 8, 16 ..., a 0x mask or a name (None, L1, L2, L4, L8, L16, "
            "All, trace)";
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Already too large for a level, and the check below refuses it; reading on could wrap value
    // back into the valid range.
    if (value > 0xFFFFFFFFull) break;
  }
  // A decimal level is one bit, as records carry it, or 0 (no level); several bits are a
  // mask and go as 0x.
  if (value > 0x80000000ull || (value & (value - 1)) != 0) {
    why = "'" + item + "' is not a level (one bit: 1, 2, 4, 8, 16 ..., or 0); give a mask of several bits as 0x...";
    return false;
  }
  mask = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Ors the items together: "8,0x02" gives 0x0A. An empty text, a doubled comma or a trailing comma
// yields an empty item and fails the whole list. mask is written only once every item has parsed.
bool parseLevels(const std::string& text, uint32_t& mask, std::string& why) {
  uint32_t all = 0;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    uint32_t one = 0;
    if (!parseOneLevel(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), one, why))
      return false;
    all |= one;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  mask = all;
  return true;
}

// Collects header values and component masks in locals and fills parse.change only after the last
// check, so a refused command line carries no values to write.
SwitchParse parseOnArguments(const std::vector<std::string>& args) {
  SwitchParse parse;
  auto refuse = [&](ParseResult result, const std::string& message) {
    parse.result = result;
    parse.message = message;
    parse.change.values.clear();
    return parse;
  };
  // Each header switch starts at its default and is written even when not mentioned; its option
  // only turns the value to 0.
  uint32_t header[3] = {kHeaderDefault, kHeaderDefault, kHeaderDefault};
  bool hasAll = false;
  uint32_t allMask = 0;
  std::vector<std::pair<std::string, uint32_t>> masks;
  std::map<std::string, bool> named;  // lower-cased names already given
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool headerOption = false;
    for (int h = 0; h < 3; ++h) {
      if (arg == kHeaderSwitches[h].option) {
        header[h] = 0;
        headerOption = true;
      }
    }
    if (headerOption) continue;
    if (arg == "--all") {
      if (i + 1 == args.size()) return refuse(ParseResult::Usage, "--all needs LEVELS");
      if (hasAll) return refuse(ParseResult::Usage, "--all is given twice");
      std::string why;
      if (!parseLevels(args[++i], allMask, why)) return refuse(ParseResult::Refused, "--all: " + why);
      hasAll = true;
      continue;
    }
    // Must follow the known options; what gets past it is taken as a component, with or without
    // levels.
    if (arg.rfind("-", 0) == 0) return refuse(ParseResult::Usage, "unknown option " + arg);
    const size_t equals = arg.find('=');
    // Without an equals sign, equals is npos and substr gives the whole argument.
    const std::string name = arg.substr(0, equals);
    const LoggerComponent* component = findComponent(name);
    if (!component)
      return refuse(ParseResult::Refused, "unknown component '" + name + "'; the components are: " + componentList());
    // Keyed by the lower-cased table name, so a component counts as given twice however it was
    // typed. Two masks for one name are refused, not merged.
    if (named[lower(component->nameRef())]) return refuse(ParseResult::Refused, component->nameRef() + " is given twice");
    named[lower(component->nameRef())] = true;
    uint32_t mask = LogLevel::All;
    if (equals != std::string::npos) {
      std::string why;
      if (!parseLevels(arg.substr(equals + 1), mask, why)) return refuse(ParseResult::Refused, component->nameRef() + ": " + why);
    }
    masks.emplace_back(component->nameRef(), mask);
  }
  // --all and a component named All would write the same value name, so only one may appear.
  // Checked after the loop because they can come in either order.
  if (hasAll && named[lower(components::All.nameRef())])
    return refuse(ParseResult::Refused, "All is given twice (as --all and as a component)");
  // This sequence is the write order SwitchChange promises. With no arguments at all, startLog and
  // the three header switches are still written.
  parse.change.values.emplace_back(kStartLog, 1u);
  for (int h = 0; h < 3; ++h) parse.change.values.emplace_back(kHeaderSwitches[h].name, header[h]);
  if (hasAll) parse.change.values.emplace_back(components::All.nameRef(), allMask);
  for (auto& m : masks) parse.change.values.push_back(m);
  return parse;
}

}  // namespace objstore::logtool
