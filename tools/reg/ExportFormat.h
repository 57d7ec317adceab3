// The export file of objstore-reg: a header line, then each key and its values, one per
// line, in text that survives any editor:
//
//   objstore-reg export 1
//   key "HKLM\\Software\\Vendor"
//   value "name" dword 00000005
//   value "text" sz "a \\"quoted\\" word"
//   value "" binary 0102FF
//   value "other" type 7 610000
//
// Quoted texts escape backslash, quote and control bytes (\\xHH); empty hex data is "-".
// Blank lines and lines that begin with # are skipped.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "RegText.h"

namespace objstore::tools {

// Writes the tree, each key before its sub-keys as given.
void writeExport(std::ostream& out, const std::vector<KeyRecord>& tree);

// Reads a whole export file; fails (Failure) at the first line that is not in the format,
// names or keys past the limits included, with the file and line in the message.
std::vector<KeyRecord> parseExport(std::istream& in, const std::string& file);

}  // namespace objstore::tools
