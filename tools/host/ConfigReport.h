// objstore-host config: what the module reads from a configuration file, and the vendor
// identity it derives from it (or from the built-in vendor table when the file is not read).
#pragma once

#include <ostream>
#include <string>

namespace objstore::host {

// The value in double quotes with C escapes: \\ \" \t \n \r, and \xHH for every other byte
// below 0x20 or from 0x7F up.
std::string quoted(const std::string& text);

// Prints the entries of file and the identity the module at modulePath would take from it.
// Answers 0 when the module would use the file, 1 when it would use the built-in table.
int reportConfiguration(const std::string& modulePath, const std::string& file, std::ostream& out);

}  // namespace objstore::host
