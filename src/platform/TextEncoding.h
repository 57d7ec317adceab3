// The system's 8-bit text: what the module keeps and hands to the system is text in the
// ANSI code page, while an XML reader delivers UTF-8. And the system's own tables of the
// single-byte character sets a file may declare, for a reader that decodes it itself.
//
// Windows: UTF-8 to UTF-16 to the active code page (CP_ACP), each letter the code page
// lacks becoming its default character; a character set's table from
// MultiByteToWideChar of its code page. POSIX: the system's text is UTF-8 already, so the
// text is kept as it is; a character set's table from iconv.
#pragma once

#include <string>

namespace objstore::platform {

// Well-formed UTF-8 (as an XML reader delivers it) in the ANSI code page. Raises
// std::bad_alloc when memory runs out; bytes that are not UTF-8 are kept as they are.
std::string utf8ToAnsi(const std::string& utf8);

// The Unicode character each byte stands for in the single-byte character set named
// "windows-NNNN" or "iso-8859-N" (lower case). A byte the system's table leaves undefined
// stands for the character of the same number, as Windows' own table for windows-1252 has
// it. False when the system has no such character set or it is not single-byte.
bool singleByteCharacterSet(const std::string& name, int (&table)[256]);

}  // namespace objstore::platform
