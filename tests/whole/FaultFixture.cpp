// The fault tests' fixture and the host they start in a child process.
#include "whole/FaultFixture.h"

#include <fstream>
#include <list>
#include <sstream>

#include "../config/ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/ModuleFile.h"
#include "platform/ProcessInfo.h"
#include "platform/Registry.h"
#include "support/ChildRole.h"
#include "support/ModuleCopy.h"

namespace objstore::test {

namespace fs = std::filesystem;

namespace {

// A host process: loads args[0], starts it, runs args[1] rounds from identifier args[2],
// stops it, and writes what it saw to args[3].
OBJSTORE_CHILD_ROLE(faultHost) {
  // Exit code 3 means the module did not load, and no result file is written then.
  HostedModule module(args.at(0));
  if (!module.loaded()) return 3;
  const int32_t initialized = module.initialize();
  Verdicts verdicts;
  // A start that failed still falls through to the file below, so the parent reads the module's
  // answer but gets no verdicts.
  if (initialized == 0) {
    const int rounds = std::stoi(args.at(1));
    const uint32_t first = static_cast<uint32_t>(std::stoul(args.at(2)));
    for (int r = 0; r < rounds; ++r) hostRound(module, first + r, verdicts);
    verdicts.check("host stop", module.uninitialize() == 0);
  }
  // Written after the stop, so the "host stop" verdict is in it; childHost picks the first two
  // lines out by the word before the tab.
  std::ofstream out(args.at(3), std::ios::binary | std::ios::trunc);
  out << "initialized\t" << initialized << "\npid\t" << platform::currentProcessId() << "\n" << verdicts.serialize();
  return out.good() ? 0 : 5;
}

}  // namespace

std::string configNaming(const std::string& vendor) {
  return "<?xml version=\"1.0\"?>\n<config>\n  <VendorRegistryName>" + vendor +
         "</VendorRegistryName>\n  <ManufacturerPrefix>VLKR</ManufacturerPrefix>\n"
         "  <Manufacturer>Vorlent</Manufacturer>\n  <Tarn>1</Tarn>\n</config>\n";
}

void FaultTest::TearDown() { unloadHost(); }

void FaultTest::copyModule(const std::string& id, const std::string* configXml) {
  localId = id;
  moduleDir = env.root() / ("module-" + id);
  fs::create_directories(moduleDir);
  const fs::path copy = moduleDir / (id + "objs" + platform::moduleFileExtension());
  copyModuleFile(builtModulePath(), copy);
  const fs::path config = moduleDir / "communicationconfig.xml";
  // A file left by an earlier copy under the same id would otherwise stay when configXml is null.
  fs::remove(config);
  if (configXml) writeWholeFile(config, *configXml);
  modulePath = copy.string();
  logFile = allUsers / (id + ".log");
}

void FaultTest::loadHost() {
  // A host still held is destroyed only after the new one is built, so a fresh load needs
  // unloadHost first.
  host = std::make_unique<HostedModule>(modulePath);
  ASSERT_TRUE(host->loaded()) << host->error();
}

std::string FaultTest::loggerKey(const std::string& vendor) const {
  return "Software\\" + vendor + "\\Kry\\Local\\" + localId + "\\Logger";
}

void FaultTest::writeSwitches(const std::string& key, const Switches& switches) {
  RegistryKey64 k(key, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
  for (const auto& [name, value] : switches) k.setValue(name, value);
}

// A key that cannot be opened throws and is answered with an empty map; a throw part way keeps the
// values read so far.
Switches FaultTest::readSwitches(const std::string& key) {
  Switches switches;
  try {
    RegistryKey64 k(key, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
    std::list<std::string> names;
    k.getValueNames(names);
    for (const std::string& name : names) {
      uint32_t value = 0;
      if (k.getValue(name, value)) switches[name] = value;
    }
  } catch (const Win32Exception&) {
  }
  return switches;
}

void FaultTest::hostRounds(int count) {
  ASSERT_TRUE(host);
  Verdicts verdicts;
  // Identifiers run on across calls: from nextId 1, hostRounds(2) uses 1 and 2, then childHost(3)
  // uses 3 to 5 and leaves 6.
  for (int r = 0; r < count; ++r) hostRound(*host, nextId++, verdicts);
  EXPECT_EQ(verdicts.wrong(), 0u);
  for (const auto& w : verdicts.firstWrong()) ADD_FAILURE() << "wrong verdict: " << w;
  // No wrong verdicts would also be true if checks had been skipped, so the total must match too.
  EXPECT_EQ(verdicts.total(), checkKinds().size() * count);
}

ChildHostResult FaultTest::childHost(int count) {
  ChildHostResult result;
  // Named by the first identifier, before nextId moves on, so later children write files of their
  // own.
  const fs::path file = env.root() / ("child-host-" + std::to_string(nextId) + ".txt");
  auto child = startChild("faultHost", {modulePath, std::to_string(count), std::to_string(nextId), file.string()});
  nextId += count;
  // The child writes its file just before it exits, so reading has to wait for the end.
  result.exitCode = child.wait();
  std::istringstream in(readWholeFile(file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string what;
    std::getline(f, what, '\t');
    if (what == "initialized") f >> result.initialized;
    if (what == "pid") f >> result.pid;
  }
  result.verdicts.parse(readWholeFile(file));
  return result;
}

LogTally FaultTest::logGained() {
  LogTally now = tallyLog(logFile);
  // A log that holds fewer records than before was deleted or replaced: all of it is new.
  if (now.records < seenRecords_) {
    seen_.clear();
    seenRecords_ = 0;
  }
  // Only the record count and the counts by text become differences: 14 records after 10 seen give
  // 4. The malformed count still covers the whole log.
  LogTally gained = now;
  gained.records -= seenRecords_;
  for (auto& [key, count] : gained.byText) count -= seen_[key];
  seen_ = now.byText;
  seenRecords_ = now.records;
  return gained;
}

void VendorFaultTest::TearDown() {
  // The module is unloaded before the keys it reads are removed.
  FaultTest::TearDown();
  forgetRegistry();
}

void VendorFaultTest::forgetRegistry() {
  purgeRegistryTree("Software\\" + vendor);
  // Only the current localId is covered, so a test that goes through several ids calls this before
  // each next copyModule.
  if (localId != "vlkr") purgeRegistryTree("Software\\" + kTableVendor + "\\Kry\\Local\\" + localId);
}

}  // namespace objstore::test
