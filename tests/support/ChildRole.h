// Multi-process tests re-run their own test executable as the child: the first argument
// "--child=NAME" selects a role registered with OBJSTORE_CHILD_ROLE instead of the tests.
#pragma once

#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace objstore::test {

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildRoleRegistration {
  ChildRoleRegistration(const char* name, ChildMain main);
};

#define OBJSTORE_CHILD_ROLE(name)                                                        \
  static int childRole_##name(const std::vector<std::string>& args);                     \
  static ::objstore::test::ChildRoleRegistration childRoleReg_##name(#name, &childRole_##name); \
  static int childRole_##name(const std::vector<std::string>& args)

// Starts this executable in the given role; the child inherits the environment.
platform::ChildProcess startChild(const std::string& role, const std::vector<std::string>& args = {});

// Runs the role if argv asks for one; answers -1 when it does not.
int runChildRoleIfAsked(int argc, char** argv);

}  // namespace objstore::test
