// show's arguments, filter and output line.
#include "ShowOptions.h"

#include <cstdio>

#include "LogNames.h"

namespace objstore::logtool {

namespace {

// Reads decimal or 0x hexadecimal digits. The prefix counts only with something behind it, so a
// bare "0x" is read as decimal and fails at the x, as signs and spaces do. id is written only on
// success.
bool parseId(const std::string& text, uint32_t& id) {
  if (text.empty()) return false;
  uint64_t value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Testing after each digit keeps value below 2^32 before the next multiplication, so its 64
    // bits cannot wrap: 4294967295 passes, 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return false;
  }
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Checks the text against as much of shape as it has characters, so a bound may stop after the
// day, minute, second or millisecond: 2024-05-17T09:30 becomes 2024/05/17-09:30. On failure
// normalized keeps its old value.
bool parseTimeArgument(const std::string& text, std::string& normalized) {
  static const std::string shape = "dddd/dd/dd-dd:dd:dd.ddd";
  std::string t = text;
  // ISO 8601's separators become the records' own.
  if (t.size() >= 10 && t[4] == '-' && t[7] == '-') t[4] = t[7] = '/';
  if (t.size() >= 11 && (t[10] == 'T' || t[10] == ' ')) t[10] = '-';
  // These lengths end on a whole field, and none exceeds the 23 characters of shape, which keeps
  // shape[i] below in range.
  if (t.size() != 10 && t.size() != 16 && t.size() != 19 && t.size() != 23) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (shape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != shape[i]) return false;
  }
  normalized = t;
  return true;
}

// The filters given must all hold, while several components are alternatives to each other. An
// empty filter lets everything through.
bool ShowOptions::matches(const LogRecord& r) const {
  if (!components.empty()) {
    bool any = false;
    for (const std::string& c : components) any = any || c == r.component;
    if (!any) return false;
  }
  if (pid && (!r.hasPid || r.pid != *pid)) return false;
  if (tid && (!r.hasTid || r.tid != *tid)) return false;
  // Text order is time order here, because the fields have fixed widths and run from year to
  // millisecond. A shorter bound sorts before the times that begin with it, so since 2024/05/17
  // takes in that day from midnight.
  if (!since.empty() && (r.time.empty() || r.time < since)) return false;
  // Compares only as many characters as the bound has: 2024/05/17-23:59:59.999 equals until
  // 2024/05/17 and passes, 2024/05/18-00:00:00.000 is greater and fails.
  if (!until.empty() && (r.time.empty() || r.time.compare(0, until.size(), until) > 0)) return false;
  if (!grep.empty() && r.text.find(grep) == std::string::npos) return false;
  return true;
}

// Stops at the first bad argument. A repeated --component adds to the list; of the other options
// that take a value, the last one given wins.
ShowParse parseShowArguments(const std::vector<std::string>& args) {
  ShowParse parse;
  auto refuse = [&](ParseResult result, const std::string& message) {
    parse.result = result;
    parse.message = message;
    return parse;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--follow") {
      parse.options.follow = true;
      continue;
    }
    const bool takesValue = arg == "--component" || arg == "--pid" || arg == "--tid" || arg == "--since" ||
                            arg == "--until" || arg == "--grep" || arg == "--file";
    if (!takesValue) return refuse(ParseResult::Usage, "unknown argument " + arg);
    if (i + 1 == args.size()) return refuse(ParseResult::Usage, arg + " needs a value");
    // Taken as it stands, even with leading dashes: --grep --follow searches for the text
    // "--follow".
    const std::string& value = args[++i];
    if (arg == "--component") {
      const LoggerComponent* c = findComponent(value);
      if (!c) return refuse(ParseResult::Refused, "unknown component '" + value + "'; the components are: " + componentList());
      // matches() compares names exactly, so the table's spelling is stored, not the typed one.
      parse.options.components.push_back(c->nameRef());
    } else if (arg == "--pid" || arg == "--tid") {
      uint32_t id = 0;
      if (!parseId(value, id)) return refuse(ParseResult::Usage, arg + ": '" + value + "' is not a number");
      (arg == "--pid" ? parse.options.pid : parse.options.tid) = id;
    } else if (arg == "--since" || arg == "--until") {
      std::string& bound = arg == "--since" ? parse.options.since : parse.options.until;
      if (!parseTimeArgument(value, bound))
        return refuse(ParseResult::Usage, arg + ": '" + value + "' is not a time (2024/05/17-09:30:00 or 2024-05-17T09:30)");
    } else if (arg == "--grep") {
      parse.options.grep = value;
    } else {
      parse.options.file = value;
    }
  }
  return parse;
}

std::string formatRecord(const LogRecord& r) {
  if (!r.isRecord) return "?? " + r.raw;
  char ids[40];
  const std::string pid = r.hasPid ? std::to_string(r.pid) : "-";
  const std::string tid = r.hasTid ? std::to_string(r.tid) : "-";
  std::snprintf(ids, sizeof ids, "%7s %7s ", pid.c_str(), tid.c_str());
  std::string line = r.time.empty() ? std::string("-                      ") : r.time;
  line += ' ';
  line += ids;
  line += r.component;
  // The longest name the module has is 16 characters.
  if (r.component.size() < 16) line.append(16 - r.component.size(), ' ');
  line += ' ';
  line.append(static_cast<size_t>(r.indent), ' ');
  line += r.text;
  return line;
}

}  // namespace objstore::logtool
