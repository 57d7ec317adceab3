// A change made by another process is seen by the next key open of a running one, and by the
// next value read through a key it holds open, with no waiting: whatever a process remembers
// of earlier opens and reads must not hide it.
#include <gtest/gtest.h>

#include <string>

#include "support/Trace.h"
#include "ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "support/ChildRole.h"
#include "system/Exception.h"

namespace objstore {
namespace {

using platform::localMachineKey;

// args: action, key path, value. "write" creates the key and sets "v"; "recreate" deletes
// the key first, so it comes back as another key; "delete" removes it; "unset" deletes the
// value "v" alone. Exit 0 on success.
OBJSTORE_CHILD_ROLE(changeKey) {
  const std::string& action = args.at(0);
  const std::string& path = args.at(1);
  try {
    if (action == "recreate" || action == "delete") test::deleteRegistryTree(path);
    if (action == "delete") return test::registryKeyExists(path) ? 1 : 0;
    RegistryKey64 key(path, true, localMachineKey(), RegistryKey64::kWriteAccess);
    if (action == "unset") {
      key.deleteValue("v");
      return 0;
    }
    key.setValue("v", static_cast<uint32_t>(std::stoul(args.at(2))));
    return 0;
  } catch (const Win32Exception&) {
    return 2;
  }
}

class KeyOpenAcrossProcessesTest : public test::RegistryTest {
 protected:
  void change(const std::string& action, uint32_t value = 0) {
    auto child = test::startChild("changeKey", {action, path, std::to_string(value)});
    ASSERT_TRUE(child.running());
    ASSERT_EQ(child.wait(), 0) << action;
  }
  std::string readThroughFreshOpen() { return test::dwordThroughFreshOpen(path, "v"); }
  std::string path = root + "\\Shared\\Switches";
};

TEST_F(KeyOpenAcrossProcessesTest, AnotherProcessesWriteIsSeenByTheNextOpen) {
  const std::string missing = "code " + std::to_string(platform::kErrorFileNotFound);
  { RegistryKey64 parent(root, true, localMachineKey(), RegistryKey64::kWriteAccess); }
  for (uint32_t round = 1; round <= 3; ++round) {
    OBJSTORE_TRACE(round);
    // Opened while missing, twice, so that a process that remembers it has done so.
    EXPECT_EQ(readThroughFreshOpen(), missing);
    EXPECT_EQ(RegistryKey64::tryOpen(path, localMachineKey(), RegistryKey64::kReadAccess),
              platform::kErrorFileNotFound);
    change("write", round);
    EXPECT_EQ(readThroughFreshOpen(), std::to_string(round));
    change("write", round + 100);
    EXPECT_EQ(readThroughFreshOpen(), std::to_string(round + 100));
    // Deleted and made again: the same path is another key now.
    change("recreate", round + 200);
    EXPECT_EQ(readThroughFreshOpen(), std::to_string(round + 200));
    change("delete");
    EXPECT_EQ(readThroughFreshOpen(), missing);
  }
}

TEST_F(KeyOpenAcrossProcessesTest, AValueReadThroughAHeldKeyShowsAnotherProcessesChange) {
  change("write", 1);
  RegistryKey64 held(path, false, localMachineKey(), RegistryKey64::kReadAccess);
  auto read = [&] {
    uint32_t value = 0;
    return held.getValue("v", value) ? std::to_string(value) : std::string("no value");
  };
  for (uint32_t round = 2; round <= 4; ++round) {
    OBJSTORE_TRACE(round);
    // Read twice, so that a process that remembers it has done so.
    EXPECT_EQ(read(), std::to_string(round - 1));
    EXPECT_EQ(read(), std::to_string(round - 1));
    change("write", round);
    EXPECT_EQ(read(), std::to_string(round));
    EXPECT_EQ(read(), std::to_string(round));
    change("unset");
    EXPECT_EQ(read(), "no value");
    EXPECT_EQ(read(), "no value");
    change("write", round);
  }
}

}  // namespace
}  // namespace objstore
