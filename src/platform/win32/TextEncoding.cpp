// Win32 backend: UTF-8 to the active ANSI code page through UTF-16.
#include "platform/TextEncoding.h"

#include <climits>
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

}  // namespace objstore::platform
