// The command manager (base and object-store) and the packet manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "commands/NullCommand.h"
#include "commands/ObjStoreCommand.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/ObjectStorePacketManager.h"
#include "plugin/PluginTestSupport.h"
#include "plugin/Singletons.h"

namespace objstore {
namespace {

using test::bytes;
using test::propertyText;

// A prototype of its own class, to see which prototype made a command.
class NamedCommand : public Command {
 public:
  // The name is the key the prototype is registered under; the tag tells apart prototypes that
  // share a name.
  explicit NamedCommand(std::string name, int tag = 0) : tag(tag) { setName(std::move(name)); }
  // Ignores the text and copies name and tag, so the tag of a made command leads back to its
  // prototype. The caller gets a new object and hands it back through releaseCommand.
  Command* create(const Text& text) const override { return new NamedCommand(name(), tag); }
  int tag;
};

// Each test gets a fresh object-store manager. Prototypes are locals of the test bodies, so they
// are destroyed while this manager still exists and can leave its registry.
class ManagersTest : public ::testing::Test {
 protected:
  void TearDown() override { destroyManagers(); }
  ObjectStoreCommandManager manager;
};

// Pins the order of choice: a registered name wins, otherwise a Data element goes to the raw data
// prototype, and with neither the result is a NullCommand. Thus "nope" with data gives "raw", and
// "nope" alone gives "null".
TEST_F(ManagersTest, CreateCommandPicksTheNamedPrototypeThenRawDataThenNull) {
  NamedCommand status("status", 1);
  manager.registerCommand(&status);
  // Built from empty text, the prototype carries no data, yet it is found under the name
  // "rawData".
  RawObjectStoreCommand raw("");
  manager.registerCommand(&raw);
  const std::string data = propertyText(test::methodCall(8));
  struct Case {
    const char* name;
    std::string text;
    const char* made;  // "status", "raw" or "null"
  } cases[] = {
      {"named", "<CommandName>status</CommandName>" + data, "status"},
      {"unregistered name with data", "<CommandName>nope</CommandName>" + data, "raw"},
      {"data only", data, "raw"},
      {"raw data by name", "<CommandName>rawData</CommandName>" + data, "raw"},
      {"raw data by name, data first", data + "<CommandName>rawData</CommandName>", "raw"},
      {"raw data by name, no data", "<CommandName>rawData</CommandName>", "raw"},
      {"raw data by name, a later element at the end", "<CommandName>rawData</CommandName>" + data + "<Data>zz</Data>",
       "raw"},
      {"unregistered name, a later element at the end", "<CommandName>nope</CommandName>" + data + "<Data>zz</Data>",
       "raw"},
      {"a name inside a value that ends the text", "<Data>41<CommandName>status</CommandName></Data>", "status"},
      {"a name in front of a value that ends the text", "<CommandName>status</CommandName><Data>41</Data>", "status"},
      {"empty", "", "null"},
      {"unregistered name, no data", "<CommandName>nope</CommandName>", "null"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.name);
    Command* made = manager.createCommand(c.text);
    ASSERT_NE(made, nullptr);
    // The class of the result becomes a word, so a failed comparison prints which kind was made;
    // "other" catches a class no row expects.
    const std::string kind = dynamic_cast<NamedCommand*>(made)          ? "status"
                             : dynamic_cast<RawObjectStoreCommand*>(made) ? "raw"
                             : dynamic_cast<NullCommand*>(made)           ? "null"
                                                                          : "other";
    EXPECT_EQ(kind, c.made);
    // The command holds the decoded message, not the hex text. The rows that end in
    // "<Data>zz</Data>" expect the same bytes, so the first Data element is the one that counts.
    if (kind == "raw" && c.text.find("<Data>") != std::string::npos) {
      const std::string message = test::methodCall(8);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(made->data()), made->size()), message);
      EXPECT_TRUE(made->isResponse(bytes(test::response(8))));
    } else if (kind == "raw") {
      // Chosen by name but given no data, the command is empty and accepts no response.
      EXPECT_EQ(made->size(), 0u);
      EXPECT_FALSE(made->isResponse(bytes(test::response(8))));
    }
    manager.releaseCommand(made);
  }
}

// Text that is the "Data" element alone makes the command that the same text makes through
// the general reading of properties, whatever the value holds.
TEST_F(ManagersTest, TheDataElementAloneMakesWhatAnyTextMakes) {
  RawObjectStoreCommand raw("");
  manager.registerCommand(&raw);
  const std::string hex = test::toHex(test::methodCall(8));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty value", "<Data></Data>"},
      {"a method call", "<Data>" + hex + "</Data>"},
      {"an odd last digit", "<Data>" + hex + "4</Data>"},
      {"an odd last character that is no digit", "<Data>" + hex + "z</Data>"},
      {"no digits", "<Data>zz</Data>"},
      {"a second opening tag inside", "<Data>41<Data>42</Data>"},
      {"a closing tag inside", "<Data>" + hex + "</Data>42</Data>"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.name);
    // The expected result comes from the constructor with the same text, not from fixed bytes. The
    // rows therefore demand that both ways agree, also on odd digits, non-digits and nested tags.
    const RawObjectStoreCommand expected(c.text);
    Command* made = manager.createCommand(c.text);
    auto* command = dynamic_cast<RawObjectStoreCommand*>(made);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(command->data()), command->size()),
              std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
    // Equal bytes are not enough: the request ID decides which responses a command accepts, so it
    // must match too.
    EXPECT_EQ(command->requestID(), expected.requestID());
    manager.releaseCommand(made);
  }
}

// The "Data" element alone is made by whatever holds "rawData" at the time: its prototype
// going, another class taking the name, or ours coming back, shows at the next command.
TEST_F(ManagersTest, TheDataElementAloneFollowsTheRawDataPrototype) {
  const std::string text = propertyText(test::methodCall(8));
  const auto made = [&] {
    Command* command = manager.createCommand(text);
    const std::string kind = dynamic_cast<NamedCommand*>(command)          ? "other class"
                             : dynamic_cast<RawObjectStoreCommand*>(command) ? "raw"
                             : dynamic_cast<NullCommand*>(command)           ? "null"
                                                                             : "unknown";
    manager.releaseCommand(command);
    return kind;
  };
  auto raw = std::make_unique<RawObjectStoreCommand>("");
  manager.registerCommand(raw.get());
  EXPECT_EQ(made(), "raw");
  raw.reset();
  EXPECT_EQ(made(), "null");
  NamedCommand other("rawData");
  manager.registerCommand(&other);
  EXPECT_EQ(made(), "other class");
  RawObjectStoreCommand own("");
  manager.registerPrototype(&own);
  EXPECT_EQ(made(), "raw");
  NamedCommand again("rawData");
  manager.registerPrototype(&again);
  EXPECT_EQ(made(), "other class");
}

// More prototypes than a destruction can tell apart without the lock: each one destroyed
// still leaves the registry, and the others stay.
TEST_F(ManagersTest, ManyRegisteredPrototypesEachLeaveTheRegistryWhenDestroyed) {
  constexpr int kPrototypes = 40;
  std::vector<std::unique_ptr<NamedCommand>> prototypes;
  for (int i = 0; i < kPrototypes; ++i) {
    // The manager is given the plain address. Holding each prototype by unique_ptr keeps that
    // address valid when the vector grows and moves its elements.
    prototypes.push_back(std::make_unique<NamedCommand>("p" + std::to_string(i), i));
    manager.registerCommand(prototypes.back().get());
  }
  // Gives the tag of the prototype that answered for name p<i>, or -1 when the result is no
  // NamedCommand. Tags run from 0 to 39, so -1 cannot be mistaken for one.
  const auto madeBy = [this](int i) {
    Command* made = manager.createCommand("<CommandName>p" + std::to_string(i) + "</CommandName>");
    auto* named = dynamic_cast<NamedCommand*>(made);
    const int tag = named ? named->tag : -1;
    manager.releaseCommand(made);
    return tag;
  };
  for (int gone = 0; gone < kPrototypes; ++gone) {
    OBJSTORE_TRACE("destroyed " + std::to_string(gone));
    // Destroying the prototype must be enough to unregister it. After gone = 5, "p5" gives -1,
    // while "p6" still gives 6 and "p39" gives 39.
    prototypes[gone].reset();
    EXPECT_EQ(madeBy(gone), -1);
    // The last pass has no prototype left to ask for.
    if (gone + 1 < kPrototypes) {
      EXPECT_EQ(madeBy(gone + 1), gone + 1);
      EXPECT_EQ(madeBy(kPrototypes - 1), kPrototypes - 1);
    }
  }
}

// Here the base manager differs from the object-store one: an unregistered name ends the search in
// a NullCommand, although the text has data and a raw data prototype is registered.
TEST_F(ManagersTest, BaseManagerStopsAtAnUnregisteredName) {
  CommandManager base;
  RawObjectStoreCommand raw("");
  base.registerCommand(&raw);
  Command* made = base.createCommand("<CommandName>nope</CommandName>" + propertyText(test::methodCall(1)));
  EXPECT_NE(dynamic_cast<NullCommand*>(made), nullptr);
  base.releaseCommand(made);
  Command* fromData = base.createFromData(bytes("<x>"));
  EXPECT_NE(dynamic_cast<NullCommand*>(fromData), nullptr);
  base.releaseCommand(fromData);
  CommandList list;
  // The base answers 1 and leaves the list empty, where the object-store manager answers 0 and
  // fills it.
  EXPECT_EQ(base.getCommandList("", list), 1);
  EXPECT_TRUE(list.empty());
}

// Without a command name the base manager, too, hands Data to the "rawData" prototype.
TEST_F(ManagersTest, BaseManagerMakesDataOnlyTextWithTheRawDataPrototype) {
  CommandManager base;
  Command* made = base.createCommand(propertyText(test::methodCall(5)));
  EXPECT_NE(dynamic_cast<NullCommand*>(made), nullptr);  // nothing registered yet
  base.releaseCommand(made);
  RawObjectStoreCommand raw("");
  base.registerCommand(&raw);
  made = base.createCommand(propertyText(test::methodCall(5)));
  ASSERT_NE(dynamic_cast<RawObjectStoreCommand*>(made), nullptr);
  // The result must be a new command. The prototype is a local of this test and must not reach
  // releaseCommand.
  EXPECT_NE(made, &raw);
  EXPECT_TRUE(made->isResponse(bytes(test::response(5))));
  EXPECT_FALSE(made->isResponse(bytes(test::response(6))));
  base.releaseCommand(made);
}

// The host's list is the host's: the base manager adds nothing and takes nothing away.
TEST_F(ManagersTest, BaseCommandListLeavesTheHostsListAsItWas) {
  CommandManager base;
  NamedCommand named("named");
  base.registerCommand(&named);
  NullCommand held;
  // The null entry checks that the call neither drops it nor stumbles over it. The comparison
  // below is by pointer, so replacing a command would show as well.
  CommandList list(std::list<Command*>{&held, nullptr});
  EXPECT_EQ(base.getCommandList("<CommandName>named</CommandName>", list), 1);
  EXPECT_EQ(std::list<Command*>(list.begin(), list.end()), (std::list<Command*>{&held, nullptr}));
}

TEST_F(ManagersTest, ASecondPrototypeOfOneNameIsIgnored) {
  NamedCommand first("same", 1), second("same", 2);
  manager.registerCommand(&first);
  manager.registerCommand(&second);
  Command* made = manager.createCommand("<CommandName>same</CommandName>");
  // The cast holds because only NamedCommand prototypes are registered. Tag 1 shows that the first
  // registration stays in force.
  EXPECT_EQ(static_cast<NamedCommand*>(made)->tag, 1);
  manager.releaseCommand(made);
}

TEST_F(ManagersTest, CommandListHasOneCommandPerNameInOrder) {
  NamedCommand b("bCommand", 2), a("aCommand", 1);
  // Registered as b, then a, but listed as a, then b: the order follows the names, not the
  // registration.
  manager.registerCommand(&b);
  manager.registerCommand(&a);
  CommandList list;
  // The name in the text picks nothing out: "old" is not registered, and both prototypes still
  // supply a command.
  EXPECT_EQ(manager.getCommandList("<CommandName>old</CommandName><Other>x</Other>", list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(static_cast<NamedCommand*>(list.front())->tag, 1);
  EXPECT_EQ(static_cast<NamedCommand*>(list.back())->tag, 2);
  manager.releaseCommandList(list);
  EXPECT_TRUE(list.empty());
  // Releasing an emptied list again, or a null command, must do no harm.
  manager.releaseCommandList(list);
  manager.releaseCommand(nullptr);
}

TEST_F(ManagersTest, CreateFromDataCopiesTheContent) {
  Data source = bytes("xx<abc>");
  // Moves the start past "xx", so the command must copy the five bytes that remain and not the
  // whole buffer.
  source.advance(2, 0);
  Command* made = manager.createFromData(source);
  ASSERT_NE(dynamic_cast<ObjStoreCommand*>(made), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(made->data()), made->size()), "<abc>");
  manager.releaseCommand(made);
}

TEST_F(ManagersTest, PacketManagerRefusesOrCollectsInOrder) {
  ObjectStorePacketManager packets;
  Data target;
  target.setFirstWord(3);
  // A marker: a refused packet must leave the count as it was, so 99 has to survive the call.
  uint32_t consumed = 99;
  Data refused = bytes("no message here, but long enough");
  EXPECT_EQ(packets.interpretPacket(refused, target, &consumed), platform::kErrorDatatypeMismatch);
  EXPECT_EQ(target.size(), 0u);
  EXPECT_EQ(consumed, 99u);

  const std::string one = test::response(1), two = test::response(2);
  Data first = bytes(one), second = bytes(two);
  EXPECT_EQ(packets.interpretPacket(first, target, &consumed), 0);
  EXPECT_EQ(consumed, one.size());
  // The second packet is added behind the first without a reset between them, so the target ends
  // up holding both answers in order.
  EXPECT_EQ(packets.interpretPacket(second, target, &consumed), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.data()), target.size()), one + two);

  // Both words are non-zero by now, so the zeros below show that resetTarget clears them along
  // with the bytes.
  target.setSecondWord(4);
  EXPECT_EQ(packets.resetTarget(target), 0);
  EXPECT_EQ(target.size(), 0u);
  EXPECT_EQ(target.getFirstWord(), 0);
  EXPECT_EQ(target.getSecondWord(), 0);
}

TEST_F(ManagersTest, AHostTargetThatThrowsGetsACodeNotAnException) {
  struct FullTarget : Data {
    // Stands for a host target that runs out of memory. The manager has to turn the exception into
    // a return code, and the count stays at 0.
    int32_t appendData(const Data&) override { throw std::bad_alloc(); }
  } target;
  ObjectStorePacketManager packets;
  Data packet = bytes(test::response(1));
  uint32_t consumed = 0;
  EXPECT_EQ(packets.interpretPacket(packet, target, &consumed), platform::kErrorNotEnoughMemory);  // the reason
  EXPECT_EQ(consumed, 0u);
}

// A module command as the target answers -1 with the reason in the last error; so does this one.
TEST_F(ManagersTest, ATargetThatAnswersMinusOneIsAFailureWithItsLastError) {
  struct RefusingTarget : Data {
    int32_t appendData(const Data&) override {
      // Sets the reason before answering -1, which is where the manager looks for it.
      platform::setLastError(answer);
      return -1;
    }
    int32_t answer = platform::kErrorWriteFault;
  } target;
  ObjectStorePacketManager packets;
  Data packet = bytes(test::response(1));
  uint32_t consumed = 77;
  EXPECT_EQ(packets.interpretPacket(packet, target, &consumed), platform::kErrorWriteFault);
  EXPECT_EQ(consumed, 77u);
  // Passing on a last error of 0 would read as success, so the manager answers kErrorInternalError
  // instead.
  target.answer = 0;  // no reason given: still not a success
  EXPECT_EQ(packets.interpretPacket(packet, target, &consumed), platform::kErrorInternalError);
  EXPECT_EQ(consumed, 77u);
}

// What an earlier call left in the last error is no reason of the target's.
TEST_F(ManagersTest, ATargetThatFailsWithoutAReasonIsNotGivenAnEarlierOne) {
  struct SilentTarget : Data {
    // Fails without touching the last error, unlike a target that sets it to 0 itself.
    int32_t appendData(const Data&) override { return -1; }
  } target;
  ObjectStorePacketManager packets;
  Data packet = bytes(test::response(1));
  uint32_t consumed = 77;
  // Plants an old code. The result is kErrorInternalError only if the manager discards that code
  // before it asks the target; otherwise kErrorFileNotFound would come back as the reason.
  platform::setLastError(platform::kErrorFileNotFound);
  EXPECT_EQ(packets.interpretPacket(packet, target, &consumed), platform::kErrorInternalError);
  EXPECT_EQ(consumed, 77u);
}

}  // namespace
}  // namespace objstore
