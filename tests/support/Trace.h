// OBJSTORE_TRACE(label): a label for the assertions of a block, printed with every failure
// inside it, as SCOPED_TRACE does. GoogleTest keeps its traces in a thread-local of its own
// that on Windows starts a watcher thread on the main thread, and under Wine such a process
// can die of a segmentation fault at exit, after its tests passed; these labels live in a
// plain thread_local instead and are printed by a listener that the test main installs.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace objstore::test {

class Trace {
 public:
  template <class Label>
  Trace(const char* file, int line, const Label& label) {
    push(file, line, (::testing::Message() << label).GetString());
  }
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  static void push(const char* file, int line, std::string label);
};

// Makes every failure print the labels of the traces open on its thread, innermost first.
void installTraceListener();

}  // namespace objstore::test

#define OBJSTORE_TRACE_JOIN2(a, b) a##b
#define OBJSTORE_TRACE_JOIN(a, b) OBJSTORE_TRACE_JOIN2(a, b)
#define OBJSTORE_TRACE(label) \
  ::objstore::test::Trace OBJSTORE_TRACE_JOIN(objstoreTrace, __LINE__)(__FILE__, __LINE__, (label))
