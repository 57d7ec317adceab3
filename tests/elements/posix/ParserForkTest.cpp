// Messages read in a child forked while another thread of the parent reads them: the child
// finds the idle parsers in whatever state the fork caught them, and must still read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "elements/ResponseSummary.h"
#include "support/posix/ForkWhileAllocating.h"

namespace objstore {
namespace {

const std::string kAnswer =
    "<?xml version=\"1.0\"?><response requestID=\"77\"><MapElem><child name=\"a\"><IntegerElem>5</IntegerElem>"
    "</child></MapElem></response>";

bool readsTheAnswer() {
  MessageType type = MessageType::kNotAMessage;
  uint32_t identifier = 0;
  summarizeMessage(reinterpret_cast<const uint8_t*>(kAnswer.data()), static_cast<uint32_t>(kAnswer.size()), type,
                   identifier);
  return type == MessageType::kResponse && identifier == 77;
}

TEST(ParserForkTest, AChildForkedWhileAnotherThreadReadsStillReads) {
  OBJSTORE_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  ASSERT_TRUE(readsTheAnswer());
  std::atomic<bool> stop{false};
  std::atomic<bool> wrong{false};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!readsTheAnswer()) wrong = true;
    }
  });
  int failed = 0;
  for (int i = 0; i < 50; ++i) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(10);  // a child stuck on something the fork caught held dies instead of hanging
      _exit(readsTheAnswer() && readsTheAnswer() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(wrong.load());
}

}  // namespace
}  // namespace objstore
