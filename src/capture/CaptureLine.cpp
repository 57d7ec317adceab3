// The capture line's builder and reader.
#include "capture/CaptureLine.h"

#include <cstdio>
#include <limits>

namespace objstore::capture {

namespace {

void appendQuoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads in a single forward pass: at_ is the next unread byte of s_. take and word consume only on
// a match, so alternatives can be tried in turn. s_ is a view, so the text must outlive the
// reader.
class Reader {
 public:
  explicit Reader(std::string_view line) : s_(line) {}

  bool object(Fields& fields, std::string& why) {
    skip();
    if (!take('{')) return fail(why, "no object");
    skip();
    if (take('}')) return end(why);
    for (;;) {
      std::string name;
      skip();
      if (!quoted(name)) return fail(why, "a name that is no string");
      skip();
      if (!take(':')) return fail(why, "no ':' after a name");
      skip();
      Field field;
      if (!value(field)) return fail(why, "a value that is no string, integer, true, false or null");
      fields[name] = std::move(field);
      skip();
      if (take(',')) continue;
      if (take('}')) return end(why);
      return fail(why, "no ',' or '}' after a value");
    }
  }

 private:
  // Whitespace may follow the brace because finish ends its line with a line feed.
  bool end(std::string& why) {
    skip();
    return at_ == s_.size() || fail(why, "text after the object");
  }
  // The column counts from 1 and tells where reading stopped, which can be past the start of the
  // bad value. An empty line gives "no object at column 1".
  bool fail(std::string& why, const char* text) {
    why = std::string(text) + " at column " + std::to_string(at_ + 1);
    return false;
  }
  void skip() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }
  bool take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // Appends to out without clearing it, so callers hand in an empty string. A raw control
  // character or text that ends before the closing quote is a failure.
  bool quoted(std::string& out) {
    if (!take('"')) return false;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > s_.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = digitValue(s_[at_++]);
            if (d < 0) return false;
            code = code * 16 + static_cast<unsigned>(d);
          }
          // What this format escapes is below 0x80; anything else is kept as UTF-8.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(Field& field) {
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '"') {
      field.kind = Field::Kind::Text;
      return quoted(field.text);
    }
    // Only the prefix is matched here. What follows, as in truex, is refused by object, which then
    // finds neither comma nor brace.
    if (word("true") || word("false")) {
      field.kind = Field::Kind::Flag;
      field.flag = s_[at_ - 2] == 'u';  // "tru|e" against "fals|e"
      return true;
    }
    if (word("null")) {
      field.kind = Field::Kind::Null;
      return true;
    }
    const bool negative = take('-');
    if (at_ >= s_.size() || s_[at_] < '0' || s_[at_] > '9') return false;
    uint64_t n = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
      const unsigned d = static_cast<unsigned>(s_[at_++] - '0');
      // Tested before multiplying, so n cannot wrap and the cast and negation below stay within
      // int64_t. With n at 922337203685477580, a last digit of 7 passes and 8 is refused, whatever
      // the sign.
      if (n > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - d) / 10) return false;
      n = n * 10 + d;
    }
    if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return false;
    field.kind = Field::Kind::Number;
    field.number = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

// line_ starts as the opening brace alone, so a size above 1 means a member is already there and a
// comma is due.
void LineBuilder::key(const char* name) {
  if (line_.size() > 1) line_ += ',';
  appendQuoted(line_, name);
  line_ += ':';
}

LineBuilder& LineBuilder::text(const char* name, std::string_view value) {
  key(name);
  appendQuoted(line_, value);
  return *this;
}

LineBuilder& LineBuilder::number(const char* name, int64_t value) {
  key(name);
  line_ += std::to_string(value);
  return *this;
}

LineBuilder& LineBuilder::flag(const char* name, bool value) {
  key(name);
  line_ += value ? "true" : "false";
  return *this;
}

LineBuilder& LineBuilder::null(const char* name) {
  key(name);
  line_ += "null";
  return *this;
}

// Hexadecimal digits need no escaping, so they go straight between the quotes.
LineBuilder& LineBuilder::hex(const char* name, const uint8_t* bytes, uint32_t count) {
  key(name);
  line_.reserve(line_.size() + 2 * static_cast<size_t>(count) + 2);
  line_ += '"';
  line_ += toHex(bytes, count);
  line_ += '"';
  return *this;
}

// Moves the text out, so this must be the last call on the builder: the opening brace is not put
// back.
std::string LineBuilder::finish() {
  line_ += "}\n";
  return std::move(line_);
}

// Fields read before an error stay in the map, so its content counts as a whole line only when the
// answer is true.
bool readLine(std::string_view line, Fields& fields, std::string& why) {
  fields.clear();
  return Reader(line).object(fields, why);
}

// The high half comes first: 0x4F gives 4, then 15, written as 4F.
std::string toHex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(2 * count, '0');
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

// An odd count leaves bytes untouched, but a bad digit is met after bytes was resized and perhaps
// partly filled, so use it only on true. Empty text gives empty bytes and true.
bool fromHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  bytes.assign(hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = digitValue(hex[2 * i]), low = digitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace objstore::capture
