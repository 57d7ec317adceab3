// The system's 8-bit text: what the module keeps and hands to the system is text in the
// ANSI code page, while an XML reader delivers UTF-8.
//
// Windows: UTF-8 to UTF-16 to the active code page (CP_ACP), each letter the code page
// lacks becoming its default character. POSIX: the system's text is UTF-8 already, so the
// text is kept as it is.
#pragma once

#include <string>

namespace objstore::platform {

// Well-formed UTF-8 (as an XML reader delivers it) in the ANSI code page. Raises
// std::bad_alloc when memory runs out; bytes that are not UTF-8 are kept as they are.
std::string utf8ToAnsi(const std::string& utf8);

}  // namespace objstore::platform
