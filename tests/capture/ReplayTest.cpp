// objstore-host replay through the module file: captures of the reference host's demo, of
// four threads of round trips at once and of the other build replay with no difference; a
// changed answer is named exactly; what cannot be replayed is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Replay.h"
#include "capture/CaptureTestSupport.h"
#include "platform/ChildProcess.h"
#include "plugin/PluginTestSupport.h"
#include "support/Trace.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

class ReplayTest : public test::CaptureTest {
 protected:
  int replay(const fs::path& file, bool json = false) {
    std::ostringstream out, err;
    const int status = host::replayCapture(module(), file.string(), json, out, err);
    output = out.str();
    errors = err.str();
    return status;
  }
  // The capture's text with every occurrence of from replaced by to in the given line (1-based).
  fs::path edited(const fs::path& file, size_t lineNumber, const std::string& from, const std::string& to) {
    std::ifstream in(file, std::ios::binary);
    std::string line, all;
    for (size_t n = 1; std::getline(in, line); ++n) {
      if (n == lineNumber) {
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << "line " << n << " holds no " << from;
        if (at != std::string::npos) line.replace(at, from.size(), to);
      }
      all += line + "\n";
    }
    const fs::path out = env.root() / (file.filename().string() + ".edited");
    std::ofstream(out, std::ios::binary) << all;
    return out;
  }
  // The one capture file objstore-host ARGS makes with capture on (the test fails without one).
  fs::path captureOfHost(const std::vector<std::string>& args) {
    EXPECT_EQ(captureTool({"on"}), 0) << toolErrors;
    std::vector<std::string> all = {"--module", module()};
    all.insert(all.end(), args.begin(), args.end());
    platform::ChildProcess host;
    EXPECT_TRUE(host.start(OBJSTORE_HOST_TOOL, all));
    EXPECT_EQ(host.wait(), 0);
    const std::vector<fs::path> files = captureFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }
  std::string output, errors;
};

TEST_F(ReplayTest, TheDemoOfTheReferenceHostReplaysWithoutDifference) {
  const fs::path file = captureOfHost({"demo"});
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(replay(file), host::kReplayAgrees) << output << errors;
  EXPECT_NE(output.find("replayed 6 calls (1 createCommand, 3 interpretPacket, 2 isResponse)"), std::string::npos)
      << output;
  EXPECT_NE(output.find(": 0 differences"), std::string::npos) << output;

  // The demo's first verdict (line 4) said "answer"; a capture that says otherwise, and an
  // answer with other bytes, are named, and nothing else.
  const fs::path changed = edited(edited(file, 4, "\"verdict\":true", "\"verdict\":false"), 2,
                                  "\"bytes\":\"3C3F", "\"bytes\":\"3C3E");
  EXPECT_EQ(replay(changed), host::kReplayDiffers);
  EXPECT_NE(output.find("line 4 isResponse verdict: recorded false, now true\n"), std::string::npos) << output;
  EXPECT_NE(output.find("line 2 createCommand bytes: recorded 3C3E786D6C"), std::string::npos) << output;
  EXPECT_NE(output.find(", now 3C3F786D6C"), std::string::npos) << output;
  EXPECT_NE(output.find(": 2 differences"), std::string::npos) << output;
  EXPECT_EQ(replay(changed, true), host::kReplayDiffers);
  EXPECT_NE(output.find("\"agree\":false"), std::string::npos) << output;
  EXPECT_NE(output.find("{\"line\":4,\"call\":\"isResponse\",\"what\":\"verdict\",\"recorded\":\"false\",\"now\":\"true\"}"),
            std::string::npos)
      << output;
}

TEST_F(ReplayTest, TheLoopingHostsRoundTripsReplayWithoutDifference) {
  const fs::path file = captureOfHost({"roundtrip", "512", "20"});
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(replay(file), host::kReplayAgrees) << output << errors;
  // One round trip to check, then 11 batches of 20.
  EXPECT_NE(output.find("replayed 663 calls (221 createCommand, 221 interpretPacket, 221 isResponse)"),
            std::string::npos)
      << output;
}

TEST_F(ReplayTest, FourThreadsOfRoundTripsAtOnceReplayWithoutDifference) {
  ASSERT_EQ(captureTool({"on", "--max-bytes", "67108864"}), 0) << toolErrors;
  takeSwitchUp();
  constexpr int kThreads = 4, kRounds = 150;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) answered += roundTrip(static_cast<uint32_t>(t * 1000 + i)) ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(answered.load(), kThreads * kRounds);
  const std::vector<fs::path> files = captureFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(replay(files[0]), host::kReplayAgrees) << output << errors;
  EXPECT_NE(output.find("replayed 1800 calls (600 createCommand, 600 interpretPacket, 600 isResponse)"),
            std::string::npos)
      << output;
}

TEST_F(ReplayTest, ACaptureOfTheOtherBuildReplaysWithoutDifference) {
  // Made by objstore-host demo of the other build (scripts/make-capture-fixtures.sh).
  EXPECT_EQ(replay(OBJSTORE_OTHER_BUILD_CAPTURE), host::kReplayAgrees) << output << errors;
  EXPECT_NE(output.find(std::string("recorded by module 0.1.0 on ") + OBJSTORE_OTHER_BUILD), std::string::npos)
      << output;
  EXPECT_NE(output.find(": 0 differences"), std::string::npos) << output;
}

TEST_F(ReplayTest, WhatCannotBeReplayedIsRefusedWithItsLine) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(1));
  const fs::path file = captureFiles().at(0);
  struct Case {
    const char* name;
    size_t line;
    const char* from;
    const char* to;
    const char* said;
  } cases[] = {
      {"no object", 2, "{", "[", "line 2: no object"},
      {"an unknown call", 3, "\"interpretPacket\"", "\"sendPacket\"", "line 3: no call this build knows"},
      {"no hex", 2, "\"text\":\"3C", "\"text\":\"ZZ", "line 2: no hexadecimal \"text\""},
      {"a target shorter than before", 3, "\"targetBefore\":0", "\"targetBefore\":99999", "line 3: \"targetBefore\""},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.name);
    EXPECT_EQ(replay(edited(file, c.line, c.from, c.to)), host::kReplayUnusable);
    EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
  }
  EXPECT_EQ(replay(env.root() / "no-such-capture.jsonl"), host::kReplayUnusable);
}

TEST_F(ReplayTest, AVerdictOnACommandMadeBeforeTheCaptureIsSkippedNotADifference) {
  Command* early = commands.createCommand(test::propertyText(test::methodCall(9)));
  ASSERT_NE(early, nullptr);
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  Data answer = test::bytes(test::response(9));
  EXPECT_TRUE(early->isResponse(answer));
  commands.releaseCommand(early);
  EXPECT_EQ(replay(captureFiles().at(0)), host::kReplayAgrees) << output << errors;
  EXPECT_NE(output.find("isResponse of a command made before the capture began: skipped"), std::string::npos)
      << output;
  EXPECT_NE(output.find("1 isResponse, 1 skipped"), std::string::npos) << output;
}

}  // namespace
}  // namespace objstore
