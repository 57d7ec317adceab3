// What the fault tests share: a module file of the test's own (a copy of the built module
// under a brand family's file name, with communicationconfig.xml beside it when the test
// gives one), logging switches written where that module reads them, a host in this process
// and hosts in child processes, and the log read back between steps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/TestEnvironment.h"
#include "whole/WholeTestSupport.h"

namespace objstore::test {

using Switches = std::map<std::string, uint32_t>;

// The table vendor of every local id that starts with "vl".
inline const std::string kTableVendor = "Vorlent Laser";

// A configuration file naming vendor, with the three keys it must hold.
std::string configNaming(const std::string& vendor);

// What a host in a child process saw.
struct ChildHostResult {
  int exitCode = -1;
  int32_t initialized = -1;  // InterpreterInitialize's answer
  uint32_t pid = 0;
  Verdicts verdicts;
};

class FaultTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Copies the module into a directory of its own (moduleDir) as localId + "objs" +
  // extension, with configXml beside it unless it is null, and makes logFile name the log
  // that copy writes.
  void copyModule(const std::string& localId, const std::string* configXml);
  // Loads the copy (or, without one, the built module file).
  void loadHost();
  void unloadHost() { host.reset(); }

  // "Software\\<vendor>\\Kry\\Local\\<local id>\\Logger"
  std::string loggerKey(const std::string& vendor) const;
  // Writes the switches into key from this process.
  void writeSwitches(const std::string& key, const Switches& switches);
  // Every 32-bit value under key, read from this process; empty when the key is missing.
  Switches readSwitches(const std::string& key);

  // count rounds of the host in this process; every verdict must be right.
  void hostRounds(int count);
  // A host in a child process over the same module file: starts it, runs count rounds,
  // stops it.
  ChildHostResult childHost(int count);

  // The log read now, and what it gained since the last call.
  LogTally logGained();

  TestEnvironment env;
  std::filesystem::path moduleDir;
  std::string modulePath = builtModulePath();
  std::string localId = "vlkr";
  std::filesystem::path allUsers = env.allUsers();
  std::filesystem::path logFile = env.allUsers() / "vlkr.log";
  std::unique_ptr<HostedModule> host;
  uint32_t nextId = 1;

 private:
  std::map<std::string, uint64_t> seen_;
  uint64_t seenRecords_ = 0;
};

// A fault test with a vendor of its own: its registry trees are removed at the end (under
// Wine the registry is the prefix's real one, shared by the tests that run at once).
class VendorFaultTest : public FaultTest {
 protected:
  void TearDown() override;
  // Removes the trees the test writes: its vendor's and, for a table vendor, its local id's.
  void forgetRegistry();

  std::string vendor = env.uniqueName("WholeVendor");
};

}  // namespace objstore::test
