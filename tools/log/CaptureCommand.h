// objstore-log capture on|off|status|list: the administrator's switch of the module's
// capture, and what it has written.
//
//   on [--max-bytes N]   capture on (only root natively, an administrator on Windows): the
//                        Capture key made the administrators' alone, the drop directory made
//   off                  capture off (the same rights)
//   status               the switch as a host of this user reads it, the bound, the directory
//   list                 the capture files (all of them for an administrator; a user who may
//                        not list the directory is told where its own files are)
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace objstore::logtool {

// args: what follows "capture". Localize must have its instance (the module's identity).
int runCapture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The description of the capture commands, for the tool's help.
extern const char kCaptureDescription[];

}  // namespace objstore::logtool
