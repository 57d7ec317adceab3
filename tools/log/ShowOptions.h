// The arguments of "objstore-log show", the filter they make, and how a record is printed.
//
//   show [--component NAME]... [--pid N] [--tid N] [--since TIME] [--until TIME]
//        [--grep TEXT] [--follow] [--file PATH]
//
// N is decimal or 0x hexadecimal (the file writes ids in hexadecimal, tools like ps show
// them in decimal). TIME is a date, or a date and time, as the records write it
// (2024/05/17-09:30:00.250) or as ISO 8601 writes it (2024-05-17T09:30, 2024-05-17 09:30:00);
// --until takes in everything of the time it names (--until 2024/05/17 is the whole day).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LogRecord.h"
#include "SwitchArguments.h"

namespace objstore::logtool {

struct ShowOptions {
  std::vector<std::string> components;  // as the module writes them
  std::optional<uint32_t> pid;
  std::optional<uint32_t> tid;
  std::string since;  // in the records' form, as long as given
  std::string until;
  std::string grep;
  bool follow = false;
  std::string file;  // empty: the module's log

  // Whether the record passes. A record without a time column never passes --since or
  // --until: it cannot be placed. Lines that are not records are not asked: they are
  // always shown.
  bool matches(const LogRecord& record) const;
};

struct ShowParse {
  ParseResult result = ParseResult::Ok;
  std::string message;
  ShowOptions options;
};

// args: what follows "show".
ShowParse parseShowArguments(const std::vector<std::string>& args);

// A TIME argument in the records' form ("2024/05/17-09:30"), or false.
bool parseTimeArgument(const std::string& text, std::string& normalized);

// One line of the output: time, pid and tid (decimal) and component in aligned columns
// ("-" for a column the record lacks), then the indentation and the text. A line that is
// not a record: "?? " and the line as it is.
std::string formatRecord(const LogRecord& record);

}  // namespace objstore::logtool
