// The labels of OBJSTORE_TRACE and the listener that prints them with a failure.
#include "support/Trace.h"

#include <cstdio>
#include <vector>

namespace objstore::test {

namespace {

// Keeps a stack of open labels for each thread; Trace objects push and pop it by scope, and the
// listener prints it when an assertion fails on that thread. The file name is kept as a bare
// pointer, which suits the __FILE__ literal.
struct Label {
  const char* file;
  int line;
  std::string text;
};

std::vector<Label>& labels() {
  thread_local std::vector<Label> open;
  return open;
}

class TraceListener final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || labels().empty()) return;
    std::printf("Trace:\n");
    for (auto it = labels().rbegin(); it != labels().rend(); ++it)
      std::printf("%s:%d: %s\n", it->file, it->line, it->text.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

void Trace::push(const char* file, int line, std::string label) { labels().push_back({file, line, std::move(label)}); }

Trace::~Trace() { labels().pop_back(); }

// The listener list takes ownership and deletes the listener.
void installTraceListener() { ::testing::UnitTest::GetInstance()->listeners().Append(new TraceListener); }

}  // namespace objstore::test
