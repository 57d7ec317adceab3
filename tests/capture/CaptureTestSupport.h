// What the capture tests share: a vendor of the test's own whose module file is a copy of
// the real module (so that a replay loads it by path, as a host does), the switch set as
// the administrator's tool sets it, round trips through this process's own managers, and
// the capture files read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "capture/CaptureLine.h"
#include "config/ConfigTestSupport.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/ObjectStorePacketManager.h"
#include "commands/ObjStoreCommand.h"

namespace objstore::test {

class CaptureTest : public VendorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // objstore-log capture ARGS as this process runs it; its exit status.
  int captureTool(const std::vector<std::string>& args);
  // The switch read again now, not in five seconds.
  void takeSwitchUp();
  // createCommand, interpretPacket, isResponse and release of a method call id and its answer.
  bool roundTrip(uint32_t id);

  std::filesystem::path captures() const { return env.allUsers() / "captures"; }
  std::vector<std::filesystem::path> captureFiles() const;
  // Every line of a capture file, read back; a line that does not read fails the test.
  std::vector<capture::Fields> linesOf(const std::filesystem::path& file) const;
  std::string module() const { return (moduleDirectory() / "abcdobjs.dll").string(); }

  ObjectStoreCommandManager commands;
  ObjectStorePacketManager packets;
  RawObjectStoreCommand prototype{std::string()};
  std::string toolOutput, toolErrors;
};

}  // namespace objstore::test
