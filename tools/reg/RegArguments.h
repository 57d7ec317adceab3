// objstore-reg's command line: the switches of one verb, as the platform's reg reads them.
#pragma once

#include <string>
#include <vector>

namespace objstore::tools {

struct Switches {
  std::vector<std::string> positional;
  bool hasName = false;  // /v NAME or /ve
  std::string name;
  bool allValues = false;  // /va
  bool recursive = false;  // /s
  bool force = false;      // /f
  bool overwrite = false;  // /y
  bool hasType = false;
  std::string type;
  bool hasData = false;
  std::string data;
};

// The switches and positional arguments of args (args[0] is the verb). allowed lists the
// switches the verb takes, each between blanks (" v ve s "); any other fails.
Switches parseSwitches(const std::vector<std::string>& args, const std::string& allowed);

}  // namespace objstore::tools
