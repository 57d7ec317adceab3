// Win32 backend: UTF-8 to the active ANSI code page through UTF-16; character-set tables
// from MultiByteToWideChar of the set's code page.
#include "platform/TextEncoding.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Converts UTF-8 to the ANSI code page by way of UTF-16, and fills tables from byte to character
// for single-byte sets. Each conversion runs twice, first to measure and then to fill. Lengths are
// passed explicitly, so zeros inside the text survive and no terminator is counted. Characters the
// code page lacks are replaced, not reported.
std::string utf8ToAnsi(const std::string& utf8) {
  // The API takes int lengths and treats a length of zero as an error.
  if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) return utf8;
  const int length = static_cast<int>(utf8.size());
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (wide <= 0) return utf8;  // not UTF-8: kept as it came
  std::vector<wchar_t> text(static_cast<size_t>(wide));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(), wide);
  const int ansi = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (ansi <= 0) return utf8;
  std::string result(static_cast<size_t>(ansi), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), wide, result.data(), ansi, nullptr, nullptr);
  return result;
}

namespace {

// The code page of "windows-NNNN" or "iso-8859-N"; 0 for any other name.
UINT codePageOf(const std::string& name) {
  auto number = [](const std::string& digits) -> UINT {
    // Four digits at most keep the number well within range; signs and spaces, which strtoul would
    // accept, are refused.
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
  };
  if (name.compare(0, 8, "windows-") == 0) return number(name.substr(8));
  if (name.compare(0, 9, "iso-8859-") == 0) {
    const UINT part = number(name.substr(9));
    // The parts are numbered in a row: "iso-8859-15" gives 28590 + 15 = 28605.
    return part >= 1 && part <= 16 ? 28590 + part : 0;
  }
  return 0;
}

}  // namespace

bool singleByteCharacterSet(const std::string& name, int (&table)[256]) {
  const UINT codePage = codePageOf(name);
  CPINFO info;
  // A page whose characters can take more than one byte is refused before the table is touched.
  if (codePage == 0 || !IsValidCodePage(codePage) || !GetCPInfo(codePage, &info) || info.MaxCharSize != 1)
    return false;
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    wchar_t out[2];
    const int n = MultiByteToWideChar(codePage, 0, &in, 1, out, 2);
    // A byte that does not give exactly one UTF-16 unit stands for itself.
    table[byte] = n == 1 ? static_cast<int>(out[0]) : byte;
  }
  return true;
}

}  // namespace objstore::platform
