// ModuleVersion.
#include "ModuleVersion.h"

#include <fstream>
#include <iterator>

#include "plugin/module/VersionStamp.h"

namespace objstore::host {

std::string moduleVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string marker = OBJSTORE_VERSION_STAMP_MARKER;
  // A version starts with a digit: that skips any other copy of the marker's words.
  for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
    const size_t begin = at + marker.size();
    if (begin >= bytes.size() || bytes[begin] < '0' || bytes[begin] > '9') continue;
    const size_t end = bytes.find('\0', begin);
    // An unterminated or overlong text is not a stamp the build wrote.
    if (end == std::string::npos || end - begin > 64) continue;
    return bytes.substr(begin, end - begin);
  }
  return std::string();
}

}  // namespace objstore::host
