// Start and stop by reference count, the singletons and the getters' traces.
#include <gtest/gtest.h>

#include <cstdint>

#include "config/Localize.h"
#include "logging/BasicLogger.h"
#include "platform/ErrorCodes.h"
#include "system/Exception.h"
#include "plugin/ModuleContext.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/PluginTestSupport.h"
#include "plugin/Singletons.h"
#include "support/TestEnvironment.h"

namespace objstore {
namespace {

class LifetimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (interpreterUsers() > 0) interpreterUninitialize();
    while (interpreterUsers() < 0) interpreterInitialize();
    destroyManagers();
  }
  bool rawDataRegistered() {
    Command* made = commandManagerInstance()->createCommand(test::propertyText(test::methodCall(6)));
    const bool raw = made && made->isResponse(test::bytes(test::response(6)));
    commandManagerInstance()->releaseCommand(made);
    return raw;
  }
  test::TestEnvironment env;
};

TEST_F(LifetimeTest, TwoStartsAndOneStopKeepEverythingTheSecondStopTearsDown) {
  ASSERT_EQ(interpreterInitialize(), 0);
  ObjectStoreCommandManager* manager = commandManagerInstance();
  ASSERT_EQ(interpreterInitialize(), 0);
  EXPECT_EQ(interpreterUninitialize(), 0);
  EXPECT_EQ(commandManagerInstance(), manager);
  EXPECT_TRUE(Localize::created());
  EXPECT_TRUE(rawDataRegistered());
  EXPECT_NO_THROW(BasicLogger::getInstance());
  EXPECT_EQ(interpreterUninitialize(), 0);
  EXPECT_FALSE(Localize::created());
  EXPECT_THROW(BasicLogger::getInstance(), Win32Exception);
  EXPECT_EQ(interpreterUsers(), 0);
}

TEST_F(LifetimeTest, GettersBeforeAnyStartWorkWithoutARawDataPrototype) {
  CommandManager* first = hostCommandManager();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(hostCommandManager(), first);
  EXPECT_NE(hostPacketManager(), nullptr);
  EXPECT_FALSE(rawDataRegistered());
  Command* made = first->createCommand(test::propertyText(test::methodCall(1)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->size(), 0u);  // a NullCommand
  first->releaseCommand(made);
}

TEST_F(LifetimeTest, AStopWithoutAStartOnlyLowersTheCount) {
  EXPECT_EQ(interpreterUninitialize(), 0);
  EXPECT_EQ(interpreterUsers(), -1);
  EXPECT_EQ(interpreterInitialize(), 0);  // back to 0: nothing is built
  EXPECT_EQ(interpreterUsers(), 0);
  EXPECT_FALSE(Localize::created());
  EXPECT_FALSE(rawDataRegistered());
}

TEST_F(LifetimeTest, AStopAndANewStartGiveFreshManagers) {
  ASSERT_EQ(interpreterInitialize(), 0);
  ModuleContext* context = moduleContextInstance();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(interpreterUninitialize(), 0);
  ASSERT_EQ(interpreterInitialize(), 0);
  EXPECT_NE(hostCommandManager(), nullptr);
  EXPECT_NE(hostPacketManager(), nullptr);
  EXPECT_TRUE(rawDataRegistered());  // the new context's prototype, in the new manager
  EXPECT_EQ(interpreterUninitialize(), 0);
}

// A command the host keeps over a stop can make commands of its own class then; none of
// them is left in a registry, and the next start's prototype is the one that makes commands.
TEST_F(LifetimeTest, ACommandKeptOverAStopLeavesNothingRegistered) {
  ASSERT_EQ(interpreterInitialize(), 0);
  Command* kept = commandManagerInstance()->createCommand(test::propertyText(test::methodCall(6)));
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(interpreterUninitialize(), 0);
  Command* made = kept->create(test::propertyText(test::methodCall(7)));  // slot 15, while stopped
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->isResponse(test::bytes(test::response(7))));
  EXPECT_FALSE(rawDataRegistered());  // stopped: no prototype
  hostCommandManager()->releaseCommand(made);
  ASSERT_EQ(interpreterInitialize(), 0);
  EXPECT_TRUE(rawDataRegistered());
  hostCommandManager()->releaseCommand(kept);
  EXPECT_TRUE(rawDataRegistered());
  EXPECT_EQ(interpreterUninitialize(), 0);
}

// A handle that names no module: the localisation cannot have the module file name and
// raises a Win32Exception that carries no code.
TEST_F(LifetimeTest, AFailedStartAnswersACodeCountsNobodyAndALaterStartTriesAgain) {
  const platform::ModuleHandle own = moduleHandle();
  setModuleHandle(reinterpret_cast<platform::ModuleHandle>(uintptr_t{16}));
  EXPECT_EQ(interpreterInitialize(), platform::kErrorInternalError);
  EXPECT_EQ(interpreterUsers(), 0);
  EXPECT_FALSE(Localize::created());
  setModuleHandle(own);
  EXPECT_EQ(interpreterInitialize(), 0);
  EXPECT_EQ(interpreterUsers(), 1);
  EXPECT_TRUE(rawDataRegistered());
  EXPECT_EQ(interpreterUninitialize(), 0);
  EXPECT_EQ(interpreterUsers(), 0);
}

}  // namespace
}  // namespace objstore
