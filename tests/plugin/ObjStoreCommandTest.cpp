// ObjStoreCommand and RawObjectStoreCommand: request identifiers, the header check and its
// log lines, and the answer test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Trace.h"
#include "commands/ObjStoreCommand.h"
#include "config/ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "logging/LogTestSupport.h"
#include "logging/Logger.h"
#include "platform/Registry.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/PluginTestSupport.h"
#include "plugin/Singletons.h"

namespace objstore {
namespace {

using test::bytes;
using test::propertyText;

// Feeds small hand-made messages to commands and compares what they extract, accept, log or claim
// as their own answer. Requests go in as property text, with the message in hex, while header
// checks and device answers use the bytes of the message itself. The tables label each row through
// OBJSTORE_TRACE, so a failure names the input that caused it. Tests that touch the command
// manager or the logger use a fixture whose TearDown destroys these again, so that registrations
// and settings do not reach the next test.
TEST(ObjStoreCommandTest, RequestIdentifierComesFromTheDataProperty) {
  struct Case {
    const char* name;
    // Rows with a zero byte pass an explicit length, because a plain literal would end at that
    // byte: "<m", the zero, " requestID=", "9" in quotes and ">" make 18. One literal is split
    // after \0, since \031 would be read as a single octal escape.
    std::string text;
    uint32_t id;
  } cases[] = {
      {"method", propertyText(test::methodCall(42)), 42},
      {"first of two", propertyText("<m requestID=\"7\" x requestID=\"8\">"), 7},
      {"at the very start", propertyText("requestID=\"5\""), 5},
      {"behind other attributes", propertyText("<m a=\"1\" b=c requestID=\"6\">"), 6},
      {"only the whole name counts", propertyText("<m request=ID=\"2\" xrequestID=\"3\">"), 3},
      {"digits stop at a non-digit", propertyText("<m requestID=\"12ab\">"), 12},
      {"no closing quote", propertyText("<m requestID=\"12"), 0},
      {"no identifier", propertyText("<m a=\"1\">"), 0},
      {"zero byte before it", propertyText(std::string("<m\0 requestID=\"9\">", 18)), 0},
      {"zero byte in place of the opening quote", propertyText(std::string("<m requestID=\0" "31\">", 18)), 31},
      {"zero byte before the closing quote", propertyText(std::string("<m requestID=\"31\0\">", 19)), 0},
      {"a long value", propertyText("<m requestID=\"" + std::string(40, '0') + "31\">"), 31},
      {"a long value without a closing quote", propertyText("<m requestID=\"" + std::string(40, '0') + "31>"), 0},
      {"a zero byte far into a long value",
       propertyText("<m requestID=\"" + std::string(40, '0') + std::string(1, '\0') + "31\">"), 0},
      {"a blank and a sign in front of the digits", propertyText("<m requestID=\" +9\">"), 9},
      {"no Data property", "<CommandName>rawData</CommandName>", 0},
      {"empty text", "", 0},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.name);
    ObjStoreCommand command(c.text);
    EXPECT_EQ(command.requestID(), c.id);
  }
  ObjStoreCommand fromBytes(bytes(test::methodCall(5)));
  EXPECT_EQ(fromBytes.requestID(), 0u);  // only text construction looks for one
  // The message is handed over without the hex wrapping, so the size is that of the message
  // itself.
  EXPECT_EQ(fromBytes.size(), test::methodCall(5).size());
}

// Pins both limits: a '<' followed by 19 bytes makes 20 and fails, one more makes 21 and passes.
// The last row is long enough but has its '<' in second place, so the sign must be the first byte.
TEST(ObjStoreCommandTest, HeaderCheckNeedsALessThanSignAndMoreThanTwentyBytes) {
  struct Case {
    std::string content;
    bool valid;
  } cases[] = {{"", false},
               {std::string(20, 'x'), false},
               {"<" + std::string(19, 'x'), false},
               {"<" + std::string(20, 'x'), true},
               {"x<" + std::string(30, 'x'), false}};
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.content);
    EXPECT_EQ(ObjStoreCommand(bytes(c.content)).isValid(), c.valid);
  }
}

TEST(ObjStoreCommandTest, SlotsOfTheObjectStoreCommand) {
  ObjStoreCommand command(bytes("<abc>"));
  EXPECT_TRUE(command.reserved19());
  EXPECT_TRUE(command.reserved21());
  EXPECT_FALSE(command.reserved23());
  // A command built from bytes has identifier 0, so response(0) carries a matching one and the
  // answer is still false; matching is left to the raw command.
  EXPECT_FALSE(command.isResponse(bytes(test::response(0))));
  // The caller owns what create returns, hence the delete below. The new command takes its
  // identifier from the text given here, not from the command that made it.
  Command* made = command.create(propertyText(test::methodCall(3)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<ObjStoreCommand*>(made)->requestID(), 3u);
  delete made;
}

class RawCommandTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the command below outlives the managers.
  void TearDown() override { destroyManagers(); }
  RawObjectStoreCommand command{propertyText(test::methodCall(42))};
};

// The identifier alone does not decide: a method call with 42 is no answer, and a response with 42
// is refused when a value in it does not parse.
TEST_F(RawCommandTest, AnswersAreResponsesAndExceptionsWithItsIdentifier) {
  struct Case {
    const char* name;
    std::string received;
    bool answer;
  } cases[] = {
      {"response", test::response(42), true},
      {"exception", test::exceptionAnswer(42), true},
      {"wrong identifier", test::response(43), false},
      {"method with the identifier", test::methodCall(42), false},
      {"malformed integer", test::malformedInteger(42), false},
      {"not XML", "requestID=\"42\" but no message at all", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.name);
    EXPECT_EQ(command.isResponse(bytes(c.received)), c.answer);
  }
  EXPECT_EQ(command.name(), "rawData");
}

// The manager reads the identifier of text that is the "Data" element alone from the digits
// as well as the bytes: either case of digit, the name and any zero byte at every place
// against the steps of that search, and the messages the constructor reads, give what the
// constructor gives.
TEST_F(RawCommandTest, TheManagerFindsTheIdentifierTheConstructorFinds) {
  auto* prototype = new RawObjectStoreCommand("");
  commandManagerInstance()->registerCommand(prototype);
  const auto lower = [](const std::string& message) {
    std::string hex = test::toHex(message);
    for (char& c : hex)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return "<Data>" + hex + "</Data>";
  };
  std::vector<std::string> messages = {
      test::methodCall(42), "<m requestID=\"7\" x requestID=\"8\">", "requestID=\"5\"", "<m request=ID=\"2\" xD=\"3\">",
      "<m requestID=\"12ab\">", "<m requestID=\"12", "<m requestID=\"" + std::string(40, '0') + "31\">",
      "<m requestID=\" +9\">", "<m requestID=\"4294967296\">", "D=", "requestID=", "requestID=\"",
      std::string("<m requestID=\0" "31\">", 18), std::string("<m requestID=\"31\0\">", 19)};
  for (size_t pad = 0; pad < 20; ++pad) {
    messages.push_back(std::string(pad, 'x') + "<m requestID=\"" + std::to_string(pad + 100) + "\">");
    messages.push_back(std::string(pad, 'x') + std::string(1, '\0') + "<m requestID=\"9\">");
    messages.push_back(std::string(pad, 'D') + "=<m requestID=\"9\">D=");
  }
  for (const std::string& message : messages) {
    const uint32_t expected = ObjStoreCommand(propertyText(message)).requestID();
    for (const std::string& text : {propertyText(message), lower(message)}) {
      OBJSTORE_TRACE(text);
      Command* made = commandManagerInstance()->createCommand(text);
      ASSERT_NE(dynamic_cast<RawObjectStoreCommand*>(made), nullptr);
      EXPECT_EQ(static_cast<RawObjectStoreCommand*>(made)->requestID(), expected);
      EXPECT_EQ(made->name(), "rawData");
      commandManagerInstance()->releaseCommand(made);
    }
  }
  EXPECT_EQ(ObjStoreCommand(propertyText("xxxxxxxxxxx<m requestID=\"111\">")).requestID(), 111u);
  delete prototype;
}

// A raw command built from text registers nowhere; one that is registered and destroyed
// takes itself out of the registry.
TEST_F(RawCommandTest, ARawCommandIsRegisteredOnlyWhileItLives) {
  // Asks the manager for a command and tells whether it came out as the raw type. The cast must
  // come before releaseCommand, after which the pointer may no longer be used.
  auto made = [] {
    Command* command = commandManagerInstance()->createCommand(propertyText(test::methodCall(9)));
    const bool raw = dynamic_cast<RawObjectStoreCommand*>(command) != nullptr;
    commandManagerInstance()->releaseCommand(command);
    return raw;
  };
  // The fixture's own raw command is alive here, so a false answer shows that construction alone
  // registers nothing.
  EXPECT_FALSE(made());
  auto* registered = new RawObjectStoreCommand("");
  commandManagerInstance()->registerCommand(registered);
  EXPECT_TRUE(made());
  // The test still owns the registered command; its destructor has to remove the entry, or the
  // next made() would work with a dangling prototype.
  delete registered;
  EXPECT_FALSE(made());
}

// The header check's log lines, with logging switched on in the registry.
class HeaderLogTest : public test::VendorTest {
 protected:
  void SetUp() override {
    localizeWithVendor();
    // The settings go in before createInstance, so that the logger finds them when it is made.
    RegistryKey64 key(productKey + "Local\\abcd\\Logger", true, platform::localMachineKey(),
                      RegistryKey64::kWriteAccess);
    key.setValue("startLog", 1u);
    // With time, process and thread switched off, a record has no part that changes between runs,
    // and the test can compare whole lines.
    for (const char* name : {"Clocktime_In_Header", "Proc_Id_In_Header", "Thread_Id_In_Header"})
      key.setValue(name, 0u);
    Logger::createInstance();
  }
  void TearDown() override {
    // The logger goes first, while the environment that holds its log file is still there.
    Logger::destroyInstance();
    VendorTest::TearDown();
  }
};

// Empty data breaks both conditions but leaves one record, so the '<' is tested first and a
// failure ends the check. The 20-byte input passes that step and fails on size; the valid message
// logs nothing. The blank at the end of the first expected record is part of it.
TEST_F(HeaderLogTest, FailedChecksSayWhy) {
  EXPECT_FALSE(ObjStoreCommand(bytes("")).isValid());
  EXPECT_FALSE(ObjStoreCommand(bytes("<" + std::string(19, 'x'))).isValid());
  EXPECT_TRUE(ObjStoreCommand(bytes(test::methodCall(1))).isValid());
  EXPECT_EQ(test::readRecords(env.allUsers() / "abcd.log"),
            (std::vector<std::string>{"Interpreters    OBJECTSTORE_BEGIN not found ",
                                      "Interpreters    datasize less than OBJECTSTORE_HEADER_SIZE"}));
}

}  // namespace
}  // namespace objstore
