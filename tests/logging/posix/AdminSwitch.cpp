// objstore-reg, the administrator's tool of the POSIX store.
#include "logging/AdminSwitch.h"

#include "platform/ChildProcess.h"

namespace objstore::test {

int adminSetDword(const std::string& key, const std::string& name, unsigned value) {
  platform::ChildProcess tool;
  if (!tool.start(OBJSTORE_REG_TOOL, {"add", key, "/v", name, "/t", "REG_DWORD", "/d", std::to_string(value), "/f"}))
    return -1;
  return tool.wait();
}

}  // namespace objstore::test
