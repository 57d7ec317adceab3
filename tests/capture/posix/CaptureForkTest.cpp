// A forked child of a capturing host writes a capture file of its own, and its parent goes
// on in its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "capture/Capture.h"
#include "capture/CaptureTestSupport.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

using CaptureForkTest = test::CaptureTest;

TEST_F(CaptureForkTest, AForkedChildWritesAFileOfItsOwn) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(1));
  const std::string parentFile = capture::currentFilePath();
  ASSERT_FALSE(parentFile.empty());
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool answered = roundTrip(2);
    const std::string own = capture::currentFilePath();
    ::_exit(answered && own != parentFile && own.find("-" + std::to_string(::getpid()) + ".jsonl") != std::string::npos
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(roundTrip(3));
  EXPECT_EQ(capture::currentFilePath(), parentFile);
  const std::vector<fs::path> files = captureFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& f : files) {
    const std::vector<capture::Fields> lines = linesOf(f);
    // The parent's: open and two round trips; the child's: open and one.
    EXPECT_EQ(lines.size(), f.string() == parentFile ? 7u : 4u) << f;
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].at("pid").number, lines[0].at("pid").number) << f << " line " << i + 1;
  }
}

}  // namespace
}  // namespace objstore
