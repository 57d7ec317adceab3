// objstore-reg: keys, numbers and values as text.
#include "RegText.h"

#include "platform/Registry.h"

namespace objstore::tools {

// The conversions between command-line or file text and what the store holds: key paths, value
// names, type names, numbers and data bytes. Errors meant for the user are thrown from here as a
// Failure with the finished message, while parseNumber and parseHex return false so that each
// caller can word its own. The functions share no state.
void fail(const std::string& message) { throw Failure{message}; }

// Changes ASCII letters only and ignores the locale; bytes of UTF-8 text stay as they are.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// HKLM\path -> path. Other hives are not in this store. A NUL would end the name where the
// store reads it, and a key past the platform's limits is refused here with a clear message
// (the store refuses it too, with 87).
std::string parseKey(const std::string& text) {
  if (text.find('\0') != std::string::npos) fail("Invalid key name: it holds a NUL character.");
  const size_t cut = text.find('\\');
  const std::string root = upper(text.substr(0, cut));
  if (root != "HKLM" && root != "HKEY_LOCAL_MACHINE")
    fail("Invalid key name: " + text + " (the store holds HKLM\\... only).");
  std::string path = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (!path.empty() && path[0] == '\\') fail("Invalid key name: " + text + ".");
  // Depth is one more than the number of backslashes: A\B has depth 2 and the root 0. Lengths are
  // counted in bytes, so a UTF-8 letter may count more than once.
  size_t depth = path.empty() ? 0 : 1, component = 0;
  for (char c : path) {
    if (c == '\\') {
      component = 0;
      ++depth;
    } else if (++component > kMaxKeyNameLength) {
      fail("Invalid key name: a key name is at most " + std::to_string(kMaxKeyNameLength) + " characters.");
    }
  }
  if (depth > kMaxKeyDepth) fail("Invalid key name: keys nest at most " + std::to_string(kMaxKeyDepth) + " levels deep.");
  if (path.size() > kMaxKeyPathLength)
    fail("Invalid key name: a key's path is at most " + std::to_string(kMaxKeyPathLength) + " characters.");
  return path;
}

// An empty name passes: it is the default value.
void checkValueName(const std::string& name) {
  if (name.find('\0') != std::string::npos) fail("Invalid value name: it holds a NUL character.");
  if (name.size() > kMaxValueNameLength)
    fail("Invalid value name: a value name is at most " + std::to_string(kMaxValueNameLength) + " characters.");
}

std::string hex(const std::vector<uint8_t>& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : data) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Cuts at the first NUL and not the last, so bytes behind it are lost. exportValue compares the
// sizes to notice that.
std::string textOf(const std::vector<uint8_t>& data) {
  std::string text(data.begin(), data.end());
  const size_t zero = text.find('\0');
  return zero == std::string::npos ? text : text.substr(0, zero);
}

uint32_t parseType(const std::string& text) {
  const std::string t = upper(text);
  if (t == "REG_SZ") return platform::kRegSz;
  if (t == "REG_EXPAND_SZ") return platform::kRegExpandSz;
  if (t == "REG_DWORD") return platform::kRegDword;
  if (t == "REG_BINARY") return platform::kRegBinary;
  fail("Invalid type: " + text + " (REG_DWORD, REG_SZ, REG_EXPAND_SZ or REG_BINARY).");
}

// Accepts plain decimal or 0x hexadecimal, with no sign or blanks. "0x" alone is too short for the
// prefix and fails as decimal on its x. On failure value may hold a partial result.
bool parseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = isHex ? 16 : 10;
  value = 0;
  for (size_t i = isHex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (isHex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (isHex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * base + d;
    // Tested after every digit, so value never exceeds the limit before the next multiplication.
    // With limits up to 32 bits the 64-bit product cannot overflow, however long the text.
    if (value > limit) return false;
  }
  return true;
}

// Empty text gives no bytes and succeeds. On failure bytes may hold the pairs read so far.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t b = 0;
    // The prefix makes parseNumber read the pair as hex; without it "10" would be ten and not
    // sixteen.
    if (!parseNumber("0x" + text.substr(i, 2), 0xFF, b)) return false;
    bytes.push_back(static_cast<uint8_t>(b));
  }
  return true;
}

std::vector<uint8_t> encode(uint32_t type, const std::string& data) {
  switch (type) {
    case platform::kRegDword: {
      uint64_t n = 0;
      // Empty data is taken as 0. The limit keeps n within the four bytes written below.
      if (!data.empty() && !parseNumber(data, 0xFFFFFFFFu, n))
        fail("Invalid data for REG_DWORD: " + data + " (a number from 0 to 4294967295, decimal or 0x hexadecimal).");
      // Lowest byte first, whatever the machine's own order: 258 is 0x102 and gives 02 01 00 00.
      return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)};
    }
    case platform::kRegBinary: {
      std::vector<uint8_t> bytes;
      if (!parseHex(data, bytes)) fail("Invalid data for REG_BINARY: " + data + " (pairs of hexadecimal digits).");
      return bytes;
    }
    // Both text types end here, and the stored data includes the closing NUL: "ab" takes 3 bytes
    // and empty text 1.
    default: {
      std::vector<uint8_t> bytes(data.begin(), data.end());
      bytes.push_back(0);
      return bytes;
    }
  }
}

}  // namespace objstore::tools
