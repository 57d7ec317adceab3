// The text forms objstore-reg shares between its command line and its export file: keys
// written HKLM\\..., numbers, hexadecimal data, values typed from text, and the failure that
// ends a command with its message. Nothing here touches the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace objstore::tools {

// A failure that ends the command: its message goes to the error stream.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message);

// The platform's registry limits (the store enforces them as well).
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxKeyPathLength = 32767;
inline constexpr size_t kMaxValueNameLength = 16383;

struct Value {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct KeyRecord {
  std::string path;  // below the hive's root
  std::vector<Value> values;
};

std::string upper(std::string text);
// "HKLM\\path" (or HKEY_LOCAL_MACHINE\\path) -> "path"; fails on another hive, a NUL, or a key
// past the limits.
std::string parseKey(const std::string& text);
// Fails on a NUL or a name past the limit.
void checkValueName(const std::string& name);

// Decimal, or hexadecimal after 0x; false when it is neither or exceeds limit.
bool parseNumber(const std::string& text, uint64_t limit, uint64_t& value);
// Pairs of hexadecimal digits.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes);
std::string hex(const std::vector<uint8_t>& data);
// The bytes up to the first zero, as text.
std::string textOf(const std::vector<uint8_t>& data);

// REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY (any case).
uint32_t parseType(const std::string& text);
// The stored bytes of data given as text for the type.
std::vector<uint8_t> encode(uint32_t type, const std::string& data);

}  // namespace objstore::tools
