// A set-up of one user's own in a directory: the log there and, natively, the registry store
// and the lock directory beside it, laid out as the machine's shared directory is. Hosts and
// tools that are pointed at it (the environment below) log without the machine's shared
// directories or the registry service. Windows keeps its registry: only the log moves.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace objstore::platform {

struct PrivateSetup {
  std::string directory;  // absolute: the all-users directory of the set-up, the log in it
  std::string logFile;
  // The variables that point a process at the set-up, in the order they are best shown.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Makes dir and what belongs in it (what is there already is taken up when it is this
// user's alone), the log file logName included. False with why, naming the cause and what
// to do, when anything there is another user's, or may be written by others, or cannot be
// made.
bool makePrivateSetup(const std::string& dir, const std::string& logName, PrivateSetup& setup, std::string& why);

// Points this process at the set-up (its environment).
void usePrivateSetup(const PrivateSetup& setup);

}  // namespace objstore::platform
