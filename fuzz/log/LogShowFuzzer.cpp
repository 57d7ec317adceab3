// The reader of "objstore-log show" over a log file of any content (every local user may
// write the file): the show arguments decoded from the input's head, the rest as the file,
// appended in pieces cut anywhere. Whatever the pieces, a follower hands over the lines the
// whole file holds; show prints exactly the lines that are not records and the records the
// filter takes, in order, and answers as its arguments and the matches say; a record read
// back holds its columns as the line has them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "LogFiles.h"
#include "LogRecord.h"
#include "LogTool.h"
#include "ShowOptions.h"

namespace logtool = objstore::logtool;

namespace {

using objstore::fuzz::Input;

// The show arguments: the options by name, each with a value of the input's, or any text.
const char* const kOptions[] = {"--component", "--pid", "--tid", "--since", "--until", "--grep"};

std::vector<std::string> showArguments(Input& in) {
  std::vector<std::string> args;
  const int count = in.byte() % 7;
  for (int i = 0; i < count; ++i) {
    const uint8_t pick = in.byte();
    if (pick % 8 < 6) args.push_back(kOptions[pick % 8]);
    if (pick % 8 != 7 || pick & 0x80) args.push_back(in.bytes(31));
  }
  return args;
}

struct Line {
  std::string text;
  bool complete;
  bool operator==(const Line& o) const { return text == o.text && complete == o.complete; }
};

// The lines of the whole content, cut at LF with the CR before it taken off; a last piece
// without LF is a line that is not complete.
std::vector<Line> linesOf(const std::string& content) {
  std::vector<Line> lines;
  size_t at = 0;
  for (size_t end; (end = content.find('\n', at)) != std::string::npos; at = end + 1) {
    const bool crlf = end > at && content[end - 1] == '\r';
    lines.push_back({content.substr(at, end - at - (crlf ? 1 : 0)), crlf});
  }
  if (at < content.size()) lines.push_back({content.substr(at), false});
  return lines;
}

bool isDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// What a record holds must be what its line says.
void checkRecord(const logtool::LogRecord& r, const Line& line) {
  if (r.raw != line.text || r.complete != line.complete) __builtin_trap();
  if (!r.isRecord) return;
  if (!line.complete) __builtin_trap();  // a record is written whole, with its CR LF
  std::string_view rest = r.raw;
  if (!r.time.empty()) {
    if (r.time.size() != 23 || rest.substr(0, 23) != r.time || rest[23] != ' ') __builtin_trap();
    if (!isDigits(r.time.substr(0, 4)) || r.time[4] != '/' || r.time[10] != '-' || r.time[19] != '.') __builtin_trap();
    rest.remove_prefix(24);
  }
  if (r.hasPid != (rest.substr(0, 4) == "pid=")) __builtin_trap();
  bool known = false;
  for (const std::string& c : logtool::moduleSyntax().components) known = known || c == r.component;
  if (!known || r.indent < 0) __builtin_trap();
  if (rest.size() < r.text.size() || rest.substr(rest.size() - r.text.size()) != r.text) __builtin_trap();
  const size_t column = r.component.size() < 15 ? 15 : r.component.size();
  if (rest.size() < r.text.size() + column + 1 + static_cast<size_t>(r.indent)) __builtin_trap();
  // What the indentation and the separator stand for are blanks, and the text does not
  // begin with one (it would be indentation).
  const std::string_view blanks = rest.substr(rest.size() - r.text.size() - static_cast<size_t>(r.indent) - 1,
                                              static_cast<size_t>(r.indent) + 1);
  if (blanks.find_first_not_of(' ') != std::string_view::npos) __builtin_trap();
  if (!r.text.empty() && r.text[0] == ' ') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const std::vector<std::string> args = showArguments(in);
  std::vector<size_t> cuts;
  for (int n = in.byte() % 8; n > 0; --n) cuts.push_back(static_cast<size_t>(in.byte()) * 7);
  const std::string content = in.rest();
  const std::vector<Line> whole = linesOf(content);

  // The file appended to in pieces, a follower polling after each.
  const std::string path = (objstore::fuzz::temporaryDirectory() / "objstore.log").string();
  std::filesystem::remove(path);
  std::vector<Line> followed;
  logtool::LogFollower follower(path);
  const logtool::LogFollower::Sink collect = [&](std::string_view text, bool complete) {
    followed.push_back({std::string(text), complete});
  };
  {
    std::ofstream file(path, std::ios::binary);
    size_t written = 0;
    for (size_t cut : cuts) {
      const size_t to = std::min(content.size(), std::max(written, cut));
      file.write(content.data() + written, static_cast<std::streamsize>(to - written));
      file.flush();
      written = to;
      follower.poll(collect);
    }
    file.write(content.data() + written, static_cast<std::streamsize>(content.size() - written));
  }
  follower.poll(collect);
  follower.flushPartial(collect);
  if (followed != whole) __builtin_trap();

  // The same cut points for the splitter alone.
  logtool::LineSplitter splitter;
  std::vector<Line> split;
  size_t fed = 0;
  for (size_t cut : cuts) {
    const size_t to = std::min(content.size(), std::max(fed, cut));
    splitter.feed(std::string_view(content).substr(fed, to - fed),
                  [&](std::string_view text, bool crlf) { split.push_back({std::string(text), crlf}); });
    fed = to;
  }
  splitter.feed(std::string_view(content).substr(fed),
                [&](std::string_view text, bool crlf) { split.push_back({std::string(text), crlf}); });
  if (splitter.hasPartial()) split.push_back({splitter.takePartial(), false});
  if (split != whole) __builtin_trap();

  // show over the file, against what its arguments and the records say.
  std::vector<std::string> showArgs = args;
  showArgs.push_back("--file");
  showArgs.push_back(path);
  const logtool::ShowParse parse = logtool::parseShowArguments(showArgs);
  // A follower never returns, and another file is not this input's.
  if (parse.result == logtool::ParseResult::Ok && (parse.options.follow || parse.options.file != path)) return 0;
  std::vector<std::string> command{"show"};
  command.insert(command.end(), showArgs.begin(), showArgs.end());
  std::ostringstream out, err;
  const int status = logtool::runLogTool(command, out, err);
  if (parse.result == logtool::ParseResult::Usage) {
    if (status != logtool::kExitUsage || !out.str().empty()) __builtin_trap();
    return 0;
  }
  if (parse.result == logtool::ParseResult::Refused) {
    if (status != logtool::kExitNothing || !out.str().empty()) __builtin_trap();
    return 0;
  }
  std::string expected;
  bool found = false;
  for (const Line& line : whole) {
    const logtool::LogRecord r = logtool::parseRecord(line.text, line.complete, logtool::moduleSyntax());
    checkRecord(r, line);
    if (r.isRecord && !parse.options.matches(r)) continue;
    found = found || r.isRecord;
    const std::string shown = logtool::formatRecord(r);
    if (!r.isRecord && shown != "?? " + line.text) __builtin_trap();
    if (r.isRecord && shown.compare(shown.size() - r.text.size(), r.text.size(), r.text) != 0) __builtin_trap();
    expected += shown + "\n";
  }
  if (out.str() != expected || status != (found ? logtool::kExitOk : logtool::kExitNothing)) __builtin_trap();
  return 0;
}
