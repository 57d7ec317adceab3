// objstore-reg: the export file format.
#include "ExportFormat.h"

#include <istream>
#include <ostream>

#include "platform/Registry.h"

namespace objstore::tools {

namespace {

// Writes a list of keys with their values as lines of text and reads such text back. exportValue
// picks the most readable form that still gives the exact bytes back, and falls to hex where text
// would lose some. Reading goes line by line: LineReader splits a line into words and quoted
// texts, and parseExport builds the records from them, each value joining the key last read. An
// error leaves by exception, so a caller gets the whole tree or nothing. A change to one direction
// needs its match in the other.
const char kExportHeader[] = "objstore-reg export 1";

std::string quote(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  // The byte must be unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative, pass
  // for control bytes and index digits out of range. They are written unchanged, while a line feed
  // becomes \x0A and so cannot break the line.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string exportValue(const Value& v) {
  std::string line = "value " + quote(v.name) + " ";
  // Text form needs exactly one NUL, at the end, because the reader adds one back. "ab" + NUL is 3
  // bytes with a text of 2 and passes. "ab" without the NUL, or with a second NUL inside, goes out
  // as hex under its type number.
  const bool plainText = (v.type == platform::kRegSz || v.type == platform::kRegExpandSz) && !v.data.empty() &&
                         v.data.back() == 0 && textOf(v.data).size() + 1 == v.data.size();
  if (plainText) return line + (v.type == platform::kRegSz ? "sz " : "expand ") + quote(textOf(v.data));
  if (v.type == platform::kRegDword && v.data.size() == 4) {
    // The stored bytes are little-endian, the text reads as a number: 05 00 00 00 becomes
    // 00000005. A dword of another size than 4 falls through to the type form.
    std::vector<uint8_t> big(v.data.rbegin(), v.data.rend());
    return line + "dword " + hex(big);
  }
  // The dash stands in for empty data because the reader's word() does not accept a missing word.
  const std::string data = v.data.empty() ? "-" : hex(v.data);
  if (v.type == platform::kRegBinary) return line + "binary " + data;
  return line + "type " + std::to_string(v.type) + " " + data;
}

// Reads one line from left to right, with at_ as the only state. Each method skips blanks, takes
// its part and moves on, or fails with the file and line in the message. The line is held by
// reference and must outlive the reader.
class LineReader {
 public:
  LineReader(const std::string& line, const std::string& where) : line_(line), where_(where) {}

  std::string word() {
    skipSpace();
    const size_t start = at_;
    while (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t') ++at_;
    if (at_ == start) bad("something more");
    return line_.substr(start, at_ - start);
  }

  std::string quoted() {
    skipSpace();
    if (at_ >= line_.size() || line_[at_] != '"') bad("a quoted text");
    ++at_;
    std::string out;
    for (;;) {
      if (at_ >= line_.size()) bad("the closing quote");
      char c = line_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= line_.size()) bad("an escape");
      c = line_[at_++];
      if (c == '\\' || c == '"') {
        out += c;
      } else if (c == 'x') {
        uint64_t b = 0;
        // The length is checked first: substr would return a single digit at the end of the line,
        // and "0x" with one digit is a valid number.
        if (at_ + 2 > line_.size() || !parseNumber("0x" + line_.substr(at_, 2), 0xFF, b)) bad("two hex digits");
        out += static_cast<char>(b);
        at_ += 2;
      } else {
        bad("\\\\, \\\" or \\xHH");
      }
    }
  }

  // Keeps trailing text from being dropped unnoticed; called once a line has all its parts.
  void end() {
    skipSpace();
    if (at_ != line_.size()) bad("the end of the line");
  }

  [[noreturn]] void bad(const std::string& expected) { fail(where_ + ": expected " + expected + "."); }

 private:
  void skipSpace() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
  }

  const std::string& line_;
  std::string where_;
  size_t at_ = 0;
};

}  // namespace

void writeExport(std::ostream& out, const std::vector<KeyRecord>& tree) {
  out << kExportHeader << "\n";
  for (const KeyRecord& k : tree) {
    out << "key " << quote("HKLM\\" + k.path) << "\n";
    for (const Value& v : k.values) out << exportValue(v) << "\n";
  }
}

std::vector<KeyRecord> parseExport(std::istream& in, const std::string& file) {
  std::vector<KeyRecord> tree;
  std::string line;
  bool header = false;
  for (int number = 1; std::getline(in, line); ++number) {
    // getline leaves the carriage return of a CRLF file, which would make the header comparison
    // fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = file + " line " + std::to_string(number);
    // A # counts only in the first column. Such lines still count in the line numbers of messages,
    // and may come before the header.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    if (!header) {
      if (line != kExportHeader) fail(where + ": not an objstore-reg export file.");
      header = true;
      continue;
    }
    LineReader r(line, where);
    const std::string what = r.word();
    if (what == "key") {
      std::string key = r.quoted();
      r.end();
      try {
        // parseKey does not know the file, so its failure is caught and thrown again with the line
        // in front.
        tree.push_back({parseKey(key), {}});
      } catch (const Failure& f) {
        fail(where + ": " + f.message);
      }
      // A bare "HKLM" is a valid key elsewhere and parses to an empty path, hence the separate
      // check.
      if (tree.back().path.empty()) fail(where + ": the hive's root cannot be imported.");
    } else if (what == "value") {
      if (tree.empty()) fail(where + ": a value before any key.");
      Value v;
      v.name = r.quoted();
      try {
        checkValueName(v.name);
      } catch (const Failure& f) {
        fail(where + ": " + f.message);
      }
      const std::string kind = r.word();
      if (kind == "sz" || kind == "expand") {
        const std::string text = r.quoted();
        v.type = kind == "sz" ? platform::kRegSz : platform::kRegExpandSz;
        v.data.assign(text.begin(), text.end());
        v.data.push_back(0);
      } else if (kind == "dword") {
        std::vector<uint8_t> big;
        // The count of 4 bytes makes leading zeros mandatory: "5" has an odd length and "05" is
        // one byte, so both fail.
        if (!parseHex(r.word(), big) || big.size() != 4) r.bad("eight hex digits");
        v.type = platform::kRegDword;
        v.data.assign(big.rbegin(), big.rend());
      } else if (kind == "binary" || kind == "type") {
        // "binary" is the type form with its number already known, so both share the rest. For "-"
        // the data stays empty.
        uint64_t type = platform::kRegBinary;
        if (kind == "type" && !parseNumber(r.word(), 0xFFFFFFFFu, type)) r.bad("a type number");
        const std::string data = r.word();
        if (data != "-" && !parseHex(data, v.data)) r.bad("hex data");
        v.type = static_cast<uint32_t>(type);
      } else {
        r.bad("sz, expand, dword, binary or type");
      }
      r.end();
      tree.back().values.push_back(std::move(v));
    } else {
      r.bad("key or value");
    }
  }
  // Reached with no header when the file is empty or holds only blank lines and comments.
  if (!header) fail(file + ": not an objstore-reg export file.");
  return tree;
}

}  // namespace objstore::tools
