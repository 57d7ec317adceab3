// The main of every test executable: a child role when asked for one, else the tests.
#include <gtest/gtest.h>

#include "support/ChildRole.h"
#include "support/Trace.h"

int main(int argc, char** argv) {
  int rc = objstore::test::runChildRoleIfAsked(argc, argv);
  if (rc >= 0) return rc;
  testing::InitGoogleTest(&argc, argv);
  objstore::test::installTraceListener();
  return RUN_ALL_TESTS();
}
