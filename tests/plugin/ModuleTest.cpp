// The module file loaded as a host loads it: only the four exports and the host
// interfaces, from start to stop, with the device's answers.
#include <gtest/gtest.h>

#include <list>

#include "objstore/Interpreter.h"
#include "platform/ChildProcess.h"
#include "platform/DynamicLibrary.h"
#include "platform/ModuleFile.h"
#include "plugin/PluginTestSupport.h"
#include "support/TestEnvironment.h"

namespace objstore {
namespace {

using test::bytes;
using test::propertyText;

std::string modulePath() {
  const std::string self = platform::currentExecutablePath();
  return self.substr(0, self.find_last_of("/\\") + 1) + OBJSTORE_MODULE_NAME + platform::moduleFileExtension();
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.open(modulePath())) << library.error();
    initialize = reinterpret_cast<InterpreterInitializeFunction>(library.symbol("InterpreterInitialize"));
    uninitialize = reinterpret_cast<InterpreterUninitializeFunction>(library.symbol("InterpreterUninitialize"));
    commands = reinterpret_cast<GetCommandManagerFunction>(library.symbol("GetCommandManager"));
    packets = reinterpret_cast<GetPacketManagerFunction>(library.symbol("GetPacketManager"));
    ASSERT_TRUE(initialize && uninitialize && commands && packets);
  }
  void TearDown() override { library.close(); }

  // Whether the device's answer, passed through the packet manager into a target of the
  // host's own, answers the command made from request.
  bool answers(Command* command, const std::string& answer, int32_t* interpretResult = nullptr) {
    Data received = bytes(answer), target;
    uint32_t consumed = 0;
    const int32_t rc = packets()->interpretPacket(received, target, &consumed);
    if (interpretResult) *interpretResult = rc;
    if (rc != 0) return false;
    EXPECT_EQ(consumed, answer.size());
    return command->isResponse(target);
  }

  test::TestEnvironment env;
  platform::DynamicLibrary library;
  InterpreterInitializeFunction initialize = nullptr;
  InterpreterUninitializeFunction uninitialize = nullptr;
  GetCommandManagerFunction commands = nullptr;
  GetPacketManagerFunction packets = nullptr;
};

TEST_F(ModuleTest, FromPropertyTextToBytesToAVerdict) {
  ASSERT_EQ(initialize(), 0);
  const std::string request = test::methodCall(77);
  Command* command = commands()->createCommand(propertyText(request));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(command->data()), command->size()), request);
  EXPECT_TRUE(command->isValid());

  EXPECT_TRUE(answers(command, test::response(77)));
  EXPECT_TRUE(answers(command, test::exceptionAnswer(77)));
  EXPECT_FALSE(answers(command, test::response(78)));
  EXPECT_FALSE(answers(command, test::methodCall(77)));
  EXPECT_FALSE(answers(command, test::malformedInteger(77)));
  int32_t rc = 0;
  EXPECT_FALSE(answers(command, "garbage that is not a message at all", &rc));
  EXPECT_EQ(rc, 1629);

  // The host reads the bytes as it sends them.
  command->advance(5, 0);
  EXPECT_EQ(command->size(), request.size() - 5);
  commands()->releaseCommand(command);
  commands()->releaseCommand(nullptr);
  EXPECT_EQ(uninitialize(), 0);
}

TEST_F(ModuleTest, TwoStartsOneStopKeepTheManagersTheSecondStopRebuilds) {
  ASSERT_EQ(initialize(), 0);
  ASSERT_EQ(initialize(), 0);
  CommandManager* manager = commands();
  PacketManager* packetManager = packets();
  EXPECT_EQ(uninitialize(), 0);
  EXPECT_EQ(commands(), manager);
  EXPECT_EQ(packets(), packetManager);
  Command* command = manager->createCommand(propertyText(test::methodCall(5)));
  EXPECT_TRUE(answers(command, test::response(5)));  // "rawData" is still registered
  manager->releaseCommand(command);
  EXPECT_EQ(uninitialize(), 0);

  ASSERT_EQ(initialize(), 0);
  ASSERT_NE(commands(), nullptr);
  ASSERT_NE(packets(), nullptr);
  command = commands()->createCommand(propertyText(test::methodCall(6)));
  EXPECT_TRUE(answers(command, test::response(6)));
  commands()->releaseCommand(command);
  EXPECT_EQ(uninitialize(), 0);
}

TEST_F(ModuleTest, BeforeAnyStartTheGettersWorkButNoRawDataIsRegistered) {
  CommandManager* manager = commands();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(commands(), manager);
  Command* command = manager->createCommand(propertyText(test::methodCall(5)));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->size(), 0u);  // a command that does nothing
  EXPECT_FALSE(answers(command, test::response(5)));
  manager->releaseCommand(command);
  CommandList list;
  EXPECT_EQ(manager->getCommandList("", list), 0);
  EXPECT_TRUE(list.empty());
}

TEST_F(ModuleTest, AStopWithoutAStartIsCountedNotActedOn) {
  EXPECT_EQ(uninitialize(), 0);
  EXPECT_EQ(initialize(), 0);  // back to zero users: nothing is built
  Command* command = commands()->createCommand(propertyText(test::methodCall(1)));
  EXPECT_FALSE(answers(command, test::response(1)));
  commands()->releaseCommand(command);
  ASSERT_EQ(initialize(), 0);
  EXPECT_EQ(uninitialize(), 0);
}

TEST_F(ModuleTest, CommandListHoldsTheRawDataCommand) {
  ASSERT_EQ(initialize(), 0);
  CommandList list;
  EXPECT_EQ(commands()->getCommandList(propertyText(test::methodCall(9)), list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front()->name(), "rawData");
  EXPECT_TRUE(answers(list.front(), test::response(9)));
  commands()->releaseCommandList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(uninitialize(), 0);
}

// Commands the host keeps across a stop and a start, the commands they make, lists and the
// host's own registrations: every start answers as a fresh one, and nothing freed is read.
TEST_F(ModuleTest, CommandsKeptAcrossAStopAndAStartLeaveNothingBehind) {
  ASSERT_EQ(initialize(), 0);
  Command* kept = commands()->createCommand(propertyText(test::methodCall(6)));
  ASSERT_EQ(uninitialize(), 0);

  // Stopped: the commands the kept one makes are its own kind, and register nowhere.
  Command* made = kept->create(propertyText(test::methodCall(7)));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(answers(made, test::response(7)));
  Command* none = commands()->createCommand(propertyText(test::methodCall(8)));
  EXPECT_FALSE(answers(none, test::response(8)));
  commands()->releaseCommand(none);
  CommandList list;
  EXPECT_EQ(commands()->getCommandList(propertyText(test::methodCall(8)), list), 0);
  EXPECT_TRUE(list.empty());
  commands()->releaseCommand(made);

  // A command the host registered itself and then released is taken out with it.
  made = kept->create(propertyText(test::methodCall(9)));
  commands()->registerCommand(made);
  commands()->releaseCommand(made);
  none = commands()->createCommand(propertyText(test::methodCall(9)));
  EXPECT_FALSE(answers(none, test::response(9)));
  commands()->releaseCommand(none);

  // One the host registered and still holds gives way to the next start's prototype.
  Command* held = kept->create(propertyText(test::methodCall(10)));
  commands()->registerCommand(held);
  ASSERT_EQ(initialize(), 0);
  commands()->releaseCommand(held);
  Command* fresh = commands()->createCommand(propertyText(test::methodCall(11)));
  EXPECT_TRUE(answers(fresh, test::response(11)));
  commands()->releaseCommand(fresh);
  made = kept->create(propertyText(test::methodCall(12)));
  EXPECT_TRUE(answers(made, test::response(12)));
  commands()->releaseCommand(made);
  EXPECT_EQ(commands()->getCommandList(propertyText(test::methodCall(13)), list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(answers(list.front(), test::response(13)));
  commands()->releaseCommandList(list);
  commands()->releaseCommand(kept);
  fresh = commands()->createCommand(propertyText(test::methodCall(14)));
  EXPECT_TRUE(answers(fresh, test::response(14)));
  commands()->releaseCommand(fresh);
  EXPECT_EQ(uninitialize(), 0);

  // And the same once more from a stop with nothing kept.
  ASSERT_EQ(initialize(), 0);
  fresh = commands()->createCommand(propertyText(test::methodCall(15)));
  EXPECT_TRUE(answers(fresh, test::response(15)));
  commands()->releaseCommand(fresh);
  EXPECT_EQ(uninitialize(), 0);
}

TEST_F(ModuleTest, PacketsCollectInTheHostsTargetAndResetClearsIt) {
  ASSERT_EQ(initialize(), 0);
  Data target;
  uint32_t consumed = 0;
  const std::string a = test::response(1), b = test::response(2);
  Data first = bytes(a), second = bytes(b), refused = bytes("x");
  EXPECT_EQ(packets()->interpretPacket(first, target, &consumed), 0);
  EXPECT_EQ(packets()->interpretPacket(refused, target, &consumed), 1629);
  EXPECT_EQ(packets()->interpretPacket(second, target, &consumed), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.data()), target.size()), a + b);
  target.setFirstWord(7);
  EXPECT_EQ(packets()->resetTarget(target), 0);
  EXPECT_EQ(target.size(), 0u);
  EXPECT_EQ(target.getFirstWord(), 0);
  EXPECT_EQ(uninitialize(), 0);
}

}  // namespace
}  // namespace objstore
