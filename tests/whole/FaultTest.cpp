// Faults around the module at start-up and while it runs, on both builds: the vendor
// configuration file beside the module, the all-users directory and the log file. In every
// case InterpreterInitialize answers 0, the host's commands and verdicts stay right, nothing
// is written where it does not belong and nothing stored is lost.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Trace.h"
#include "platform/Environment.h"
#include "whole/FaultFixture.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using test::kTableVendor;
using test::Switches;

constexpr int kRounds = 2;

// Records of a round that only ObjInterpreter's level 8 lets through (the getter traces),
// and of one that only Interpreters' lets through (the refusals).
constexpr uint64_t kGetterTraces = 2;
constexpr uint64_t kRefusals = test::kRefusalsPerRound;

// Every record whole and of a kind the module writes, count in all; a round's records in
// the proportions a round writes them.
void expectRounds(const test::LogTally& log, int rounds) {
  EXPECT_EQ(log.malformed, 0u);
  for (const auto& m : log.firstMalformed) ADD_FAILURE() << "malformed record: " << m;
  EXPECT_EQ(log.records, uint64_t{test::kRecordsPerRound} * rounds);
  for (const test::KnownRecord& k : test::knownRecords())
    EXPECT_EQ(log.count(k.component, k.text), uint64_t(k.perRound) * rounds) << k.text;
}

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

// Each vendor's key tells its switches apart: the table vendor's lets only the getter
// traces through, the configured vendor's only the refusals. Which of them a module reads
// shows in its log.
class ConfigurationFaultTest : public test::VendorFaultTest {
 protected:
  const Switches tableSwitches{{"startLog", 1}, {"All", 0}, {"ObjInterpreter", 8}};
  const Switches vendorSwitches{{"startLog", 1}, {"All", 0}, {"Interpreters", 8}};

  void prepare(const std::string& id, const std::string& xml) {
    copyModule(id, &xml);
    entriesAfterCopy = entriesOf(moduleDir).size();
    forgetRegistry();  // left by an earlier run that ended early
    writeSwitches(loggerKey(kTableVendor), tableSwitches);
    writeSwitches(loggerKey(vendor), vendorSwitches);
  }

  // The module, its configuration file, and the private store's library where there is one.
  size_t entriesAfterCopy = 0;

  // A host loads the module, starts it, runs the rounds, stops and unloads it; the log then.
  void runHost(test::LogTally& log) {
    loadHost();
    ASSERT_EQ(host->initialize(), 0);
    hostRounds(kRounds);
    EXPECT_EQ(host->uninitialize(), 0);
    unloadHost();
    log = test::tallyLog(logFile);
    EXPECT_EQ(log.malformed, 0u);
  }

  // The values a test wrote are all still there, with their values.
  void expectKept(const std::string& key, const Switches& written) {
    const Switches now = readSwitches(key);
    for (const auto& [name, value] : written) {
      auto it = now.find(name);
      EXPECT_TRUE(it != now.end() && it->second == value) << key << " lost " << name;
    }
  }
};

struct ConfigCase {
  const char* what;
  const char* localId;  // one per case: under Wine the table vendor's tree is shared
  std::string xml;
  bool readsTheFile;
};

std::vector<ConfigCase> configCases(const std::string& vendor) {
  const std::string good = test::configNaming(vendor);
  auto without = [&](const std::string& key) {
    std::string xml = good;
    const size_t open = xml.find("  <" + key + ">");
    xml.erase(open, xml.find('\n', open) + 1 - open);
    return xml;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string xml = good;
    for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
      xml.replace(at, from.size(), to);
    return xml;
  };
  return {
      {"a good file", "vlca", good, true},
      {"malformed: a mismatched end tag", "vlcb", replaced("</ManufacturerPrefix>", "</ManufacturerPrefx>"), false},
      {"malformed: cut off", "vlci", good.substr(0, good.find("</Tarn>")), false},
      {"empty", "vlcc", "", false},
      {"without config", "vlcd", replaced("config>", "settings>"), false},
      {"config without children", "vlce", "<?xml version=\"1.0\"?>\n<config/>\n", false},
      {"without VendorRegistryName", "vlcf", without("VendorRegistryName"), false},
      {"without ManufacturerPrefix", "vlcg", without("ManufacturerPrefix"), false},
      {"without Manufacturer", "vlch", without("Manufacturer"), false},
  };
}

TEST_F(ConfigurationFaultTest, AFaultyFileAtStartUpMeansTheVendorTable) {
  for (const ConfigCase& c : configCases(vendor)) {
    OBJSTORE_TRACE(c.what);
    prepare(c.localId, c.xml);
    test::LogTally log;
    ASSERT_NO_FATAL_FAILURE(runHost(log));
    if (c.readsTheFile) {
      EXPECT_EQ(log.ofComponent("Interpreters"), kRefusals * kRounds);
      EXPECT_EQ(log.ofComponent("ObjInterpreter"), 0u);
      EXPECT_EQ(readSwitches(loggerKey(kTableVendor)), tableSwitches);  // not read, not written
    } else {
      EXPECT_EQ(log.ofComponent("ObjInterpreter"), kGetterTraces * kRounds);
      EXPECT_EQ(log.ofComponent("Interpreters"), 0u);
      EXPECT_EQ(readSwitches(loggerKey(vendor)), vendorSwitches);
    }
    expectKept(loggerKey(kTableVendor), tableSwitches);
    expectKept(loggerKey(vendor), vendorSwitches);
    // The file is read, never written; the module's directory gains nothing.
    EXPECT_EQ(test::readWholeFile(moduleDir / "communicationconfig.xml"), c.xml);
    EXPECT_EQ(entriesOf(moduleDir).size(), entriesAfterCopy);
    forgetRegistry();
  }
}

// A directory where the file should be cannot be read as one: the vendor table, as for a
// malformed file, and a start that succeeds.
TEST_F(ConfigurationFaultTest, ADirectoryAtTheFileMeansTheVendorTable) {
  prepare("vlcj", "");
  fs::remove(moduleDir / "communicationconfig.xml");
  fs::create_directory(moduleDir / "communicationconfig.xml");
  test::LogTally log;
  ASSERT_NO_FATAL_FAILURE(runHost(log));
  EXPECT_EQ(log.ofComponent("ObjInterpreter"), kGetterTraces * kRounds);
  EXPECT_EQ(log.ofComponent("Interpreters"), 0u);
  EXPECT_EQ(readSwitches(loggerKey(vendor)), vendorSwitches);
  forgetRegistry();
}

// The file is read once, at the start that builds the module: a change while it runs counts
// from the next start on.
TEST_F(ConfigurationFaultTest, AFileSpoiledWhileRunningCountsFromTheNextStart) {
  const std::string good = test::configNaming(vendor);
  prepare("vlcw", good);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  EXPECT_EQ(logGained().ofComponent("Interpreters"), kRefusals);

  for (const ConfigCase& c : configCases(vendor)) {
    if (c.readsTheFile) continue;
    OBJSTORE_TRACE(c.what);
    test::writeWholeFile(moduleDir / "communicationconfig.xml", c.xml);
    hostRounds(1);
    test::LogTally gained = logGained();
    EXPECT_EQ(gained.ofComponent("Interpreters"), kRefusals) << "still the vendor of the start";
    EXPECT_EQ(gained.ofComponent("ObjInterpreter"), 0u);

    EXPECT_EQ(host->uninitialize(), 0);  // the last user: torn down
    ASSERT_EQ(host->initialize(), 0);
    hostRounds(1);
    gained = logGained();
    EXPECT_EQ(gained.ofComponent("ObjInterpreter"), kGetterTraces) << "the table vendor after the restart";
    EXPECT_EQ(gained.ofComponent("Interpreters"), 0u);
    EXPECT_EQ(gained.malformed, 0u);

    test::writeWholeFile(moduleDir / "communicationconfig.xml", good);
    EXPECT_EQ(host->uninitialize(), 0);
    ASSERT_EQ(host->initialize(), 0);
    hostRounds(1);
    EXPECT_EQ(logGained().ofComponent("Interpreters"), kRefusals) << "the file's vendor again";
  }
  EXPECT_EQ(host->uninitialize(), 0);
  expectKept(loggerKey(kTableVendor), tableSwitches);
  expectKept(loggerKey(vendor), vendorSwitches);
}

// The module of these tests names a vendor of its own, with logging on and every other
// switch at its default.
class LogPlaceFaultTest : public test::VendorFaultTest {
 protected:
  void SetUp() override {
    const std::string xml = test::configNaming(vendor);
    copyModule("vlkr", &xml);
    writeSwitches(loggerKey(vendor), {{"startLog", 1}});
    loadHost();
  }
  void TearDown() override {
    platform::setEnvironmentVariable("ALLUSERSPROFILE", env.allUsers().string().c_str());
    VendorFaultTest::TearDown();
  }
};

TEST_F(LogPlaceFaultTest, AllUsersDirectoryMissingAtStartUp) {
  const fs::path missing = env.root() / "no-such-directory";
  platform::setEnvironmentVariable("ALLUSERSPROFILE", missing.string().c_str());
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(kRounds);
  EXPECT_FALSE(fs::exists(missing)) << "the module made the directory";
  EXPECT_TRUE(entriesOf(env.allUsers()).empty()) << "the records went elsewhere";

  // The records of a directory that appears later land in it.
  fs::create_directories(missing);
  hostRounds(1);
  logFile = missing / "vlkr.log";
  expectRounds(test::tallyLog(logFile), 1);
  EXPECT_EQ(host->uninitialize(), 0);
}

TEST_F(LogPlaceFaultTest, AllUsersDirectoryMissingWhileRunning) {
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  const fs::path moved = env.root() / "allusers-moved";
  fs::rename(env.allUsers(), moved);
  hostRounds(kRounds);  // its records are lost, silently
  EXPECT_FALSE(fs::exists(env.allUsers())) << "the module made the directory again";
  fs::rename(moved, env.allUsers());
  hostRounds(1);
  EXPECT_EQ(host->uninitialize(), 0);
  // The records before and after, whole; none of the rounds between.
  expectRounds(test::tallyLog(logFile), 2);
}

TEST_F(LogPlaceFaultTest, LogFileDeletedBetweenRecords) {
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  expectRounds(test::tallyLog(logFile), 1);
  fs::remove(logFile);
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  expectRounds(test::tallyLog(logFile), kRounds);  // made again by the next record
}

TEST_F(LogPlaceFaultTest, LogFileReplacedByADirectoryBetweenRecords) {
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  fs::remove(logFile);
  fs::create_directory(logFile);
  hostRounds(kRounds);
  EXPECT_TRUE(fs::is_directory(logFile));
  EXPECT_TRUE(entriesOf(logFile).empty()) << "records were written into the directory";
  EXPECT_EQ(entriesOf(env.allUsers()).size(), 1u);
  fs::remove(logFile);
  hostRounds(1);
  EXPECT_EQ(host->uninitialize(), 0);
  expectRounds(test::tallyLog(logFile), 1);
}

TEST_F(LogPlaceFaultTest, LogFileIsADirectoryAtStartUp) {
  fs::create_directory(logFile);
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  EXPECT_TRUE(fs::is_directory(logFile));
  EXPECT_TRUE(entriesOf(logFile).empty());
  EXPECT_EQ(entriesOf(env.allUsers()).size(), 1u);
}

}  // namespace
}  // namespace objstore
