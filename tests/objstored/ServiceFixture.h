// A service of the test's own, started before each test and killed after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "RawClient.h"
#include "ServiceProcess.h"
#include "support/TestEnvironment.h"

namespace objstore::test {

inline constexpr uint32_t kRead = 0x20019;
inline constexpr uint32_t kWrite = 31;  // query, set, create sub-key, enumerate, notify
inline constexpr int64_t kRoot = 1;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::permissions(env.root(), std::filesystem::perms(0755));
    ASSERT_TRUE(service.start()) << service.log();
  }
  // A connection that has said Hello.
  std::unique_ptr<RawClient> client() {
    auto c = std::make_unique<RawClient>(service.socket());
    EXPECT_TRUE(c->connected() && c->hello());
    return c;
  }

  Watchdog watchdog{240};
  TestEnvironment env;
  ServiceProcess service{env.root() / "svc"};
};

}  // namespace objstore::test
