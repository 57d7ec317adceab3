// objstore-reg: the administrator's tool for the POSIX registry store. Its verbs and
// switches are those of the platform's reg command, so that habits carry over:
//
//   query  KEY [/v NAME | /ve | /s]
//   add    KEY [/v NAME | /ve] [/t REG_DWORD|REG_SZ|REG_EXPAND_SZ|REG_BINARY] [/d DATA] [/f]
//   delete KEY [/v NAME | /ve | /va] [/f]
//   export KEY FILE [/y]
//   import FILE
//
// Keys are written HKLM\Software\... (or HKEY_LOCAL_MACHINE\...). Every change is checked
// whole before anything is written and then made in one transaction of the store: a bad
// type, bad data or a missing key changes nothing.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace objstore::tools {

// Runs one command line (without the program name). Answers the exit code: 0 on success,
// 1 with a message on err otherwise. Confirmations are asked on out and read from in.
int runRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace objstore::tools
