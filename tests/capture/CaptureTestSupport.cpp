// The capture tests' fixture.
#include "capture/CaptureTestSupport.h"

#include <fstream>
#include <sstream>

#include "CaptureCommand.h"
#include "capture/Capture.h"
#include "plugin/PluginTestSupport.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessInfo.h"
#include "support/ModuleCopy.h"

namespace objstore::test {

namespace fs = std::filesystem;

void CaptureTest::SetUp() {
  localizeWithVendor();
  copyModuleFile(OBJSTORE_MODULE_FILE, module());
  commands.registerCommand(&prototype);
  capture::Gate::forget();
  // Only an administrator switches capture; the tests switch it for their own store.
  if (!platform::isAdministrator()) GTEST_SKIP() << "needs root: only root may switch capture on and off";
}

void CaptureTest::TearDown() {
  // The switch goes off and this process's file is closed before the next test's directory.
  deleteRegistryTree(productKey);
  takeSwitchUp();
  VendorTest::TearDown();
}

int CaptureTest::captureTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = logtool::runCapture(args, out, err);
  toolOutput = out.str();
  toolErrors = err.str();
  return status;
}

void CaptureTest::takeSwitchUp() { capture::Gate::refresh(); }

bool CaptureTest::roundTrip(uint32_t id) {
  Command* command = commands.createCommand(propertyText(methodCall(id)));
  if (!command) return false;
  Data received = bytes(response(id)), target;
  uint32_t consumed = 0;
  const bool answered = packets.interpretPacket(received, target, &consumed) == 0 && command->isResponse(target);
  commands.releaseCommand(command);
  return answered;
}

std::vector<fs::path> CaptureTest::captureFiles() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(captures(), ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<capture::Fields> CaptureTest::linesOf(const fs::path& file) const {
  std::vector<capture::Fields> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    capture::Fields fields;
    std::string why;
    EXPECT_TRUE(capture::readLine(line, fields, why)) << file << ": " << why << ": " << line;
    lines.push_back(std::move(fields));
  }
  return lines;
}

}  // namespace objstore::test
