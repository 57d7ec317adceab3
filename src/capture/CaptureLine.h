// One line of a capture file: a flat JSON object (strings, integers, true/false, null), one
// a line, payloads as hexadecimal text. The builder writes them; the reader takes back what
// any writer of such a flat object wrote, and refuses anything else (nested values,
// fractions, text after the object).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace objstore::capture {

class LineBuilder {
 public:
  LineBuilder& text(const char* name, std::string_view value);
  LineBuilder& number(const char* name, int64_t value);
  LineBuilder& flag(const char* name, bool value);
  LineBuilder& null(const char* name);
  LineBuilder& hex(const char* name, const uint8_t* bytes, uint32_t count);
  // The object closed and its line ended.
  std::string finish();
  size_t size() const { return line_.size(); }

 private:
  void key(const char* name);
  std::string line_ = "{";
};

struct Field {
  enum class Kind { Text, Number, Flag, Null } kind = Kind::Null;
  std::string text;
  int64_t number = 0;
  bool flag = false;
};
using Fields = std::map<std::string, Field, std::less<>>;

// False with why set when line is no flat object; a repeated name keeps its last value.
bool readLine(std::string_view line, Fields& fields, std::string& why);

// Upper-case pairs, as the module's property text carries bytes.
std::string toHex(const uint8_t* bytes, size_t count);
// False for an odd count or a character that is no hexadecimal digit (either case).
bool fromHex(std::string_view hex, std::string& bytes);

}  // namespace objstore::capture
