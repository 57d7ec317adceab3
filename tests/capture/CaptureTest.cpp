// The capture: what the module writes while the switch is on, nothing while it is off,
// the bound, switching off and on, and the lines read back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "capture/Capture.h"
#include "capture/CaptureLine.h"
#include "capture/CaptureSwitch.h"
#include "capture/CaptureTestSupport.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessInfo.h"
#include "plugin/PluginTestSupport.h"
#include "support/Trace.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using capture::Field;
using capture::Fields;

std::string text(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it != f.end() && it->second.kind == Field::Kind::Text ? it->second.text : "(missing)";
}
int64_t number(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it != f.end() && it->second.kind == Field::Kind::Number ? it->second.number : -1;
}

TEST(CaptureLineTest, WhatTheBuilderWritesReadsBack) {
  const uint8_t payload[] = {0x00, 0x3C, 0xFF, 0x22};
  capture::LineBuilder b;
  b.text("call", "say \"hi\"\\\n\x01").number("n", -1359).number("big", 4294967295LL).flag("yes", true).flag("no", false)
      .null("none").hex("bytes", payload, sizeof payload);
  const std::string line = b.finish();
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object, one line";
  Fields f;
  std::string why;
  ASSERT_TRUE(capture::readLine(line, f, why)) << why;
  EXPECT_EQ(text(f, "call"), "say \"hi\"\\\n\x01");
  EXPECT_EQ(number(f, "n"), -1359);
  EXPECT_EQ(number(f, "big"), 4294967295LL);
  EXPECT_TRUE(f.at("yes").kind == Field::Kind::Flag && f.at("yes").flag);
  EXPECT_TRUE(f.at("no").kind == Field::Kind::Flag && !f.at("no").flag);
  EXPECT_TRUE(f.at("none").kind == Field::Kind::Null);
  EXPECT_EQ(text(f, "bytes"), "003CFF22");
  std::string decoded;
  ASSERT_TRUE(capture::fromHex(text(f, "bytes"), decoded));
  EXPECT_EQ(decoded, std::string(reinterpret_cast<const char*>(payload), sizeof payload));
}

TEST(CaptureLineTest, ALineThatIsNoFlatObjectIsRefused) {
  const char* cases[] = {
      "",
      "[1]",
      "{\"a\":{\"b\":1}}",
      "{\"a\":[1]}",
      "{\"a\":1.5}",
      "{\"a\":1e3}",
      "{\"a\":1} x",
      "{\"a\":1,}",
      "{a:1}",
      "{\"a\":\"\\q\"}",
      "{\"a\":\"open}",
      "{\"a\":99999999999999999999}",
      "{\"a\":tru}",
  };
  for (const char* c : cases) {
    OBJSTORE_TRACE(c);
    Fields f;
    std::string why;
    EXPECT_FALSE(capture::readLine(c, f, why));
    EXPECT_FALSE(why.empty());
  }
  std::string bytes;
  EXPECT_FALSE(capture::fromHex("ABC", bytes));
  EXPECT_FALSE(capture::fromHex("0G", bytes));
  EXPECT_TRUE(capture::fromHex("0aF0", bytes));
  EXPECT_EQ(bytes, "\x0A\xF0");
}

using CaptureRecordTest = test::CaptureTest;

TEST_F(CaptureRecordTest, OffByDefaultNothingIsWritten) {
  ASSERT_TRUE(roundTrip(5));
  EXPECT_FALSE(capture::enabled());
  EXPECT_FALSE(fs::exists(captures()));
  // The switch's key there, its value missing or 0: still off.
  ASSERT_EQ(captureTool({"off"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(6));
  EXPECT_TRUE(captureFiles().empty());
}

TEST_F(CaptureRecordTest, EachCallIsOneLineWithItsBytesAndAnswer) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(capture::enabled());
  const std::string property = test::propertyText(test::methodCall(4711));
  Command* command = commands.createCommand(property);
  ASSERT_NE(command, nullptr);
  Data refused = test::bytes("HTTP/1.1 200 OK\r\n\r\n"), answer = test::bytes(test::response(4711)), target;
  uint32_t consumed = 77;
  EXPECT_EQ(packets.interpretPacket(refused, target, &consumed), 1629);
  EXPECT_EQ(packets.interpretPacket(answer, target, &consumed), 0);
  EXPECT_TRUE(command->isResponse(target));
  EXPECT_EQ(packets.interpretPacket(answer, target, nullptr), 0);
  EXPECT_FALSE(command->isResponse(target));  // two answers one after the other are no message
  commands.releaseCommand(command);

  const std::vector<fs::path> files = captureFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().find(platform::currentUserName() + "-" +
                                              std::to_string(platform::currentProcessId())),
            0u);
  EXPECT_EQ(fs::path(capture::currentFilePath()).filename(), files[0].filename());
  const std::vector<Fields> lines = linesOf(files[0]);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(text(lines[0], "capture"), "open");
  EXPECT_EQ(number(lines[0], "bound"), capture::kDefaultBound);
  for (size_t i = 1; i < lines.size(); ++i) {
    OBJSTORE_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(number(lines[i], "pid"), platform::currentProcessId());
    EXPECT_EQ(number(lines[i], "tid"), platform::currentThreadId());
    EXPECT_EQ(text(lines[i], "module"), "0.1.0");
    EXPECT_EQ(text(lines[i], "time").size(), 23u);
  }
  const std::string method = test::toHex(test::methodCall(4711)), reply = test::toHex(test::response(4711));
  EXPECT_EQ(text(lines[1], "call"), "createCommand");
  EXPECT_EQ(text(lines[1], "text"), test::toHex(property));
  EXPECT_EQ(text(lines[1], "bytes"), method);
  EXPECT_EQ(number(lines[1], "requestID"), 4711);
  EXPECT_EQ(number(lines[1], "code"), 0);
  const std::string cmd = text(lines[1], "cmd");
  EXPECT_EQ(text(lines[2], "call"), "interpretPacket");
  EXPECT_EQ(number(lines[2], "code"), 1629);
  EXPECT_EQ(number(lines[2], "consumedBefore"), 77);
  EXPECT_EQ(number(lines[2], "consumed"), 77);
  EXPECT_EQ(number(lines[2], "targetBefore"), 0);
  EXPECT_EQ(text(lines[3], "target"), reply);
  EXPECT_EQ(number(lines[3], "consumed"), static_cast<int64_t>(test::response(4711).size()));
  EXPECT_EQ(text(lines[4], "call"), "isResponse");
  EXPECT_EQ(text(lines[4], "cmd"), cmd);
  EXPECT_EQ(number(lines[4], "requestID"), 4711);
  EXPECT_EQ(text(lines[4], "bytes"), reply);
  EXPECT_TRUE(lines[4].at("verdict").flag);
  EXPECT_EQ(number(lines[5], "targetBefore"), static_cast<int64_t>(test::response(4711).size()));
  EXPECT_EQ(text(lines[5], "target"), reply + reply);
  EXPECT_TRUE(lines[5].at("consumed").kind == Field::Kind::Null);
  EXPECT_FALSE(lines[6].at("verdict").flag);
}

TEST_F(CaptureRecordTest, AFullCaptureStopsWithOneClosingLineAtItsBound) {
  ASSERT_EQ(captureTool({"on", "--max-bytes", "4096"}), 0) << toolErrors;
  takeSwitchUp();
  for (uint32_t id = 1; id <= 40; ++id) ASSERT_TRUE(roundTrip(id));
  const std::vector<fs::path> files = captureFiles();
  ASSERT_EQ(files.size(), 1u);
  const uintmax_t size = fs::file_size(files[0]);
  const std::vector<Fields> lines = linesOf(files[0]);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(text(lines.back(), "capture"), "closed");
  EXPECT_EQ(text(lines.back(), "reason"), "size bound reached");
  // Every call line fits under the bound; only the closing line may cross it.
  EXPECT_LE(number(lines.back(), "bytes"), 4096);
  EXPECT_LT(size, 4096u + 256u);
  for (uint32_t id = 41; id <= 50; ++id) ASSERT_TRUE(roundTrip(id));
  EXPECT_EQ(fs::file_size(files[0]), size) << "nothing after the closing line";
  EXPECT_EQ(captureFiles().size(), 1u) << "a full capture stays closed until the switch goes off and on";
}

TEST_F(CaptureRecordTest, SwitchedOffTheFileIsClosedAndOnAgainANewOneBegins) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(1));
  ASSERT_EQ(captureTool({"off"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(2));
  ASSERT_EQ(captureFiles().size(), 1u);
  std::vector<Fields> first = linesOf(captureFiles()[0]);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(text(first.back(), "reason"), "switched off");
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(3));
  ASSERT_EQ(captureFiles().size(), 2u);
  EXPECT_EQ(linesOf(captureFiles()[0]).size() + linesOf(captureFiles()[1]).size(), 5u + 4u);
}

TEST_F(CaptureRecordTest, TheSwitchIsTakenUpWithinTheCacheAge) {
  ASSERT_TRUE(roundTrip(1));  // read as off now
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  EXPECT_FALSE(capture::enabled()) << "the reading is kept for its age";
  static uint32_t later;
  later = platform::coarseTickCount() + capture::kSwitchMaxAge + 10;
  platform::setTickSource([] { return later; });
  const bool on = capture::enabled();
  platform::setTickSource(nullptr);
  capture::Gate::forget();
  EXPECT_TRUE(on);
}

TEST_F(CaptureRecordTest, StatusAndListSayWhatIsSetAndWritten) {
  ASSERT_EQ(captureTool({"status"}), 0);
  EXPECT_NE(toolOutput.find("capture:       off"), std::string::npos) << toolOutput;
  EXPECT_NE(toolOutput.find("(missing: objstore-log capture on makes it)"), std::string::npos) << toolOutput;
  ASSERT_EQ(captureTool({"list"}), 1);
  ASSERT_EQ(captureTool({"on", "--max-bytes", "8192"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(1));
  ASSERT_EQ(captureTool({"status"}), 0);
  EXPECT_NE(toolOutput.find("capture:       on (Capture 1)"), std::string::npos) << toolOutput;
  EXPECT_NE(toolOutput.find("bound:         8192 bytes per file\n"), std::string::npos) << toolOutput;
  ASSERT_EQ(captureTool({"list"}), 0);
  EXPECT_NE(toolOutput.find(captureFiles().at(0).filename().string()), std::string::npos) << toolOutput;
  struct Usage {
    std::vector<std::string> args;
  } usages[] = {{{}}, {{"maybe"}}, {{"on", "--max-bytes"}}, {{"on", "--max-bytes", "100"}}, {{"on", "x"}},
                {{"off", "now"}}, {{"list", "all"}}};
  for (const Usage& u : usages) {
    OBJSTORE_TRACE(u.args.empty() ? std::string("(none)") : u.args[0] + " ...");
    EXPECT_EQ(captureTool(u.args), 2);
  }
}

}  // namespace
}  // namespace objstore
