// The platform's reg command: the 32-bit one that a 32-bit process starts, told to write
// the 64-bit view where the module's keys live.
#include "logging/AdminSwitch.h"

#include "platform/ChildProcess.h"

namespace objstore::test {

int adminSetDword(const std::string& key, const std::string& name, unsigned value) {
  platform::ChildProcess tool;
  if (!tool.start("C:\\windows\\system32\\reg.exe",
                  {"add", key, "/v", name, "/t", "REG_DWORD", "/d", std::to_string(value), "/f", "/reg:64"}))
    return -1;
  return tool.wait();
}

}  // namespace objstore::test
