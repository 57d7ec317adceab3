// The records of the shared log read back: a line split into the optional time, process id
// and thread id columns, the padded component column, the writer's indentation and the
// text, whichever header switches were on when it was written. A line that is not such a
// record (a partial last line, a line another program wrote) is kept as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace objstore::logtool {

struct LogRecord {
  bool isRecord = false;  // false: foreign or partial; only raw is meaningful then
  bool complete = false;  // the line ended with CR LF
  std::string raw;        // the line without its line end
  std::string time;       // "YYYY/MM/DD-HH:MM:SS.mmm", empty when the time switch was off
  bool hasPid = false;
  bool hasTid = false;
  uint32_t pid = 0;
  uint32_t tid = 0;
  std::string component;
  int indent = 0;  // blanks of the writing thread's scope depth
  std::string text;
};

// What a record of the module looks like: its component column's width and the component
// names a writer of the product family uses.
struct RecordSyntax {
  int componentWidth = 15;  // the module's logger writes a 15-character column
  std::vector<std::string> components;
};

// The module's own syntax: width 15 and its 31 component names.
const RecordSyntax& moduleSyntax();

// Parses one line without its line end; complete tells whether CR LF ended it. A line
// that did not end with CR LF is never a record: records are written whole with it.
LogRecord parseRecord(std::string_view line, bool complete, const RecordSyntax& syntax);

// Cuts text into lines at LF, taking off the CR in front of it. The last piece, when no LF
// ends it, is left in text for the caller to complete or to take as partial.
class LineSplitter {
 public:
  // Appends bytes and hands every finished line (without its end) to sink(line, crlf).
  template <typename Sink>
  void feed(std::string_view bytes, Sink&& sink) {
    pending_.append(bytes);
    size_t at = 0;
    for (size_t end; (end = pending_.find('\n', at)) != std::string::npos; at = end + 1) {
      const bool crlf = end > at && pending_[end - 1] == '\r';
      sink(std::string_view(pending_).substr(at, end - at - (crlf ? 1 : 0)), crlf);
    }
    pending_.erase(0, at);
  }
  // What is left without a line end; emptied.
  std::string takePartial() {
    std::string partial;
    partial.swap(pending_);
    return partial;
  }
  bool hasPartial() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

}  // namespace objstore::logtool
