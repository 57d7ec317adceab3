// POSIX backend: the system's text is UTF-8, the ANSI text of this build.
#include "platform/TextEncoding.h"

namespace objstore::platform {

std::string utf8ToAnsi(const std::string& utf8) { return utf8; }

}  // namespace objstore::platform
