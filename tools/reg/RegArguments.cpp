// objstore-reg: the command line's switches.
#include "RegArguments.h"

#include "RegText.h"

namespace objstore::tools {

// Sorts a verb's arguments into switches and positional ones, in one pass that starts after the
// verb. A switch is matched without regard to case and must be in the verb's allowed list;
// anything too long for one is positional. A switch that takes a value consumes the next argument
// whatever it looks like, so data may begin with a slash. Errors leave through fail, so a returned
// Switches is complete.
Switches parseSwitches(const std::vector<std::string>& args, const std::string& allowed) {
  Switches s;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A switch is a short word after / or -; anything longer is a path (a file may be /tmp/x).
    if (a.size() < 2 || a.size() > 3 || (a[0] != '/' && a[0] != '-') || a.find('/', 1) != std::string::npos) {
      s.positional.push_back(a);
      continue;
    }
    const std::string sw = upper(a.substr(1));
    auto takeNext = [&](std::string& into) {
      if (i + 1 >= args.size()) fail("Invalid syntax: " + a + " needs a value.");
      into = args[++i];
    };
    auto permitted = [&](const char* name) {
      // The blanks around the name make it a whole-word search: " v " is not found in " ve s ".
      if (allowed.find(std::string(" ") + name + " ") == std::string::npos) fail("Invalid syntax: " + a + ".");
    };
    if (sw == "V") {
      permitted("v");
      // /v and /ve share hasName, so a repeat or a mix of both is refused. /ve leaves the name
      // empty and hasName set, which tells the default value from no name at all.
      if (s.hasName) fail("Invalid syntax: only one value name.");
      s.hasName = true;
      takeNext(s.name);
      checkValueName(s.name);
    } else if (sw == "VE") {
      permitted("ve");
      if (s.hasName) fail("Invalid syntax: only one value name.");
      s.hasName = true;
      s.name.clear();
    } else if (sw == "VA") {
      permitted("va");
      s.allValues = true;
    } else if (sw == "S") {
      permitted("s");
      s.recursive = true;
    } else if (sw == "F") {
      permitted("f");
      s.force = true;
    } else if (sw == "Y") {
      permitted("y");
      s.overwrite = true;
    } else if (sw == "T") {
      permitted("t");
      s.hasType = true;
      takeNext(s.type);
    } else if (sw == "D") {
      permitted("d");
      s.hasData = true;
      takeNext(s.data);
    } else {
      fail("Invalid syntax: unknown switch " + a + ".");
    }
  }
  return s;
}

}  // namespace objstore::tools
