// The main of a test executable that links nothing of the system's own (the host-view ABI
// tests): the tests, with the labels of OBJSTORE_TRACE printed on failure.
#include <gtest/gtest.h>

#include "support/Trace.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  objstore::test::installTraceListener();
  return RUN_ALL_TESTS();
}
