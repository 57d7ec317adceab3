// The record parser.
#include "LogRecord.h"

#include "LogNames.h"

namespace objstore::logtool {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// "YYYY/MM/DD-HH:MM:SS.mmm " at the front of rest.
bool takeTime(std::string_view& rest, std::string& time) {
  // In the shape a 'd' stands for one digit and any other character for itself. Only the form is
  // checked, so a month of 99 passes.
  static constexpr std::string_view shape = "dddd/dd/dd-dd:dd:dd.ddd ";
  if (rest.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isDigit(rest[i]) : rest[i] != shape[i]) return false;
  }
  // time and rest change only after the whole shape has matched; on a mismatch the next column is
  // tried from the same place. The blank at the end is consumed but not stored.
  time.assign(rest.substr(0, shape.size() - 1));
  rest.remove_prefix(shape.size());
  return true;
}

// label, at least four lower-case hexadecimal digits, a blank.
bool takeId(std::string_view& rest, std::string_view label, uint32_t& id) {
  if (rest.substr(0, label.size()) != label) return false;
  size_t end = label.size();
  uint64_t value = 0;
  while (end < rest.size() && isHexDigit(rest[end])) {
    value = value * 16 + static_cast<uint64_t>(isDigit(rest[end]) ? rest[end] - '0' : rest[end] - 'a' + 10);
    // Checked after each digit, so a long run of digits is refused before the 64-bit value can
    // wrap.
    if (value > 0xFFFFFFFFull) return false;
    ++end;
  }
  // "pid=1a2c " passes with four digits and gives 6700; "pid=1a2 " fails, and id and rest stay as
  // they were.
  if (end - label.size() < 4 || end >= rest.size() || rest[end] != ' ') return false;
  id = static_cast<uint32_t>(value);
  rest.remove_prefix(end + 1);
  return true;
}

// Starts from a fresh record, so columns already parsed from a line that is then rejected do not
// show up in the result.
LogRecord notARecord(std::string_view line, bool complete) {
  LogRecord r;
  r.raw.assign(line);
  r.complete = complete;
  return r;
}

}  // namespace

const RecordSyntax& moduleSyntax() {
  static const RecordSyntax syntax = [] {
    RecordSyntax s;
    for (const LoggerComponent* c : moduleComponents()) s.components.push_back(c->nameRef());
    return s;
  }();
  return syntax;
}

LogRecord parseRecord(std::string_view line, bool complete, const RecordSyntax& syntax) {
  if (!complete) return notARecord(line, complete);
  LogRecord r;
  r.raw.assign(line);
  r.complete = complete;
  std::string_view rest = line;
  takeTime(rest, r.time);
  r.hasPid = takeId(rest, "pid=", r.pid);
  r.hasTid = takeId(rest, "tid=", r.tid);
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return notARecord(line, complete);
  const std::string_view name = rest.substr(0, blank);
  bool known = false;
  // An exact comparison, case included, unlike findComponent: the writer puts the name in one
  // spelling only.
  for (const std::string& c : syntax.components) known = known || c == name;
  if (!known) return notARecord(line, complete);
  // The column is filled to its width, then one blank separates it; what follows in blanks
  // is the writer's indentation.
  size_t blanks = 0;
  while (blank + blanks < rest.size() && rest[blank + blanks] == ' ') ++blanks;
  // "Bidi" has 4 characters, so in a column of 15 the fill is 11 and at least 12 blanks must
  // follow; 14 blanks mean an indent of 2. A name as wide as the column or wider has fill 0 and
  // needs just the separating blank.
  const size_t fill = name.size() < static_cast<size_t>(syntax.componentWidth)
                          ? static_cast<size_t>(syntax.componentWidth) - name.size()
                          : 0;
  if (blanks < fill + 1) return notARecord(line, complete);
  r.component.assign(name);
  r.indent = static_cast<int>(blanks - fill - 1);
  r.text.assign(rest.substr(blank + blanks));
  r.isRecord = true;
  return r;
}

}  // namespace objstore::logtool
