// StringToi.
#include "elements/StringToi.h"

#include <climits>
#include <cstdlib>

#include "elements/Element.h"

namespace objstore {

bool tryStringToi(const std::string& text, int32_t& value) {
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
  value = read > INT32_MAX ? INT32_MAX : read < INT32_MIN ? INT32_MIN : static_cast<int32_t>(read);
  return true;
}

int32_t StringToi(const std::string& text) {
  int32_t value = 0;
  if (!tryStringToi(text, value)) throwElementError("StringToi: illegal format: " + text);
  return value;
}

}  // namespace objstore
