// objstore-log: the administrator's tool for the product family's shared log.
//
//   status                      the log file, the key of the switches, every switch in force,
//                               and whether a process of this user could write a record now
//   on [COMPONENT[=LEVELS]]... [--all LEVELS] [--no-time] [--no-pid] [--no-tid]
//   off                         logging off
//   show [--component NAME]... [--pid N] [--tid N] [--since TIME] [--until TIME]
//        [--grep TEXT] [--follow] [--file PATH]
//   rotate [--keep N]           under the log's mutex: the content becomes .1, older ones shift,
//                               the log an empty file of the same owner and mode
//   clear                       under the log's mutex: the content goes, the file stays
//   capture on|off|status|list  the module's capture of a host's calls (CaptureCommand.h)
//
// The vendor identity, the local id and so the key and the file come from the module file
// (--module PATH, else the one beside the program or where the package installs it) and the
// communicationconfig.xml beside it, through the module's own localisation.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace objstore::logtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNothing = 1;  // nothing found, a switch refused, an operation failed
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name) and answers the exit status. show
// --follow returns only when out fails.
int runLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace objstore::logtool
