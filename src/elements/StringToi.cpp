// StringToi.
#include "elements/StringToi.h"

#include <climits>
#include <cstdlib>

#include "elements/Element.h"

namespace objstore {

namespace {

int32_t clamped(long long read) {
  return read > INT32_MAX ? INT32_MAX : read < INT32_MIN ? INT32_MIN : static_cast<int32_t>(read);
}

// A sign at most and up to 18 decimal digits, the first not 0: what nearly every message
// holds, read as strtoll reads it (base 0 reads it as decimal) without its locale and
// prefix handling. False for anything else, which strtoll reads.
bool readPlainDecimal(const std::string& text, int32_t& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  if (p == end || *p < '1' || *p > '9' || end - p > 18) return false;
  long long read = 0;
  for (; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    read = read * 10 + (*p - '0');
  }
  value = clamped(negative ? -read : read);
  return true;
}

}  // namespace

bool tryStringToi(const std::string& text, int32_t& value) {
  if (readPlainDecimal(text, value)) return true;
  const char* begin = text.c_str();
  const char* const end = begin + text.size();
  int base = 0;
  if (!text.empty() && text[0] == '#') {
    ++begin;
    base = 16;
  } else if (!text.empty() && text[0] == '0') {
    ++begin;
  }
  // long long: the same range on every build, then clamped to 32 bits as a 32-bit strtol
  // clamps.
  char* stop = nullptr;
  long long read = std::strtoll(begin, &stop, base);
  // A text that holds no number leaves stop at begin; that is fine only for an empty rest.
  if (stop != end) return false;
  value = clamped(read);
  return true;
}

int32_t StringToi(const std::string& text) {
  int32_t value = 0;
  if (!tryStringToi(text, value)) throwElementError("StringToi: illegal format: " + text);
  return value;
}

}  // namespace objstore
