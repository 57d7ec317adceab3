// A start whose allocations fail, each in turn: it either answers 0 with everything in place
// or answers the failure with nobody counted and nothing left half-built, and a later start
// works. This executable replaces operator new to fail the Nth allocation of its thread.
// Every allocation is failed once, the localisation's and the logger's among them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "commands/ObjStoreCommand.h"
#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "logging/BasicLogger.h"
#include "logging/Logger.h"
#include "platform/ErrorCodes.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/PluginTestSupport.h"
#include "plugin/Singletons.h"
#include "support/TestEnvironment.h"
#include "support/Trace.h"
#include "system/Exception.h"

namespace {
thread_local bool tArmed = false;
thread_local size_t tSeen = 0;     // allocations since armed
thread_local size_t tFailAt = 0;   // the one to fail, counted from 1
thread_local bool tFailed = false;  // whether it was reached
thread_local long tLive = 0;       // blocks from operator new not yet freed

void* allocate(std::size_t size) {
  if (tArmed && ++tSeen == tFailAt) {
    tFailed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++tLive;
  return p;
}
void release(void* p) {
  if (!p) return;
  --tLive;
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace objstore {
namespace {

// What a start leaves in place: one user, the localisation, the logger and the raw-data
// prototype, which makes the raw-data command of Data.
void expectRunning() {
  EXPECT_EQ(interpreterUsers(), 1);
  EXPECT_TRUE(moduleContextBuilt());
  EXPECT_TRUE(Localize::created());
  EXPECT_NO_THROW(BasicLogger::getInstance());
  Command* made = hostCommandManager()->createCommand(test::propertyText(test::methodCall(3)));
  EXPECT_NE(dynamic_cast<RawObjectStoreCommand*>(made), nullptr);
  EXPECT_TRUE(made && made->isResponse(test::bytes(test::response(3))));
  hostCommandManager()->releaseCommand(made);
}

TEST(StartAllocationTest, EveryFailedAllocationOfAStartIsAnsweredOrOvercome) {
  test::TestEnvironment env;
  // Once, for what is built on first use only (function statics, default settings, the
  // log gate's cache).
  ASSERT_EQ(interpreterInitialize(), 0);
  expectRunning();
  ASSERT_EQ(interpreterUninitialize(), 0);
  destroyManagers();
  { OBJSTORE_TRACE("a label's storage, kept by the thread"); }
  const long baseline = tLive;

  size_t failAt = 1;
  for (;; ++failAt) {
    tSeen = 0;
    tFailAt = failAt;
    tFailed = false;
    tArmed = true;
    const int32_t rc = interpreterInitialize();
    tArmed = false;
    {
      OBJSTORE_TRACE("failing allocation " + std::to_string(failAt));
      if (rc == 0) {
        expectRunning();
      } else {
        EXPECT_TRUE(tFailed);
        EXPECT_EQ(rc, platform::kErrorNotEnoughMemory);
        EXPECT_EQ(interpreterUsers(), 0);
        EXPECT_FALSE(moduleContextBuilt());
        // A later start builds what is missing.
        EXPECT_EQ(interpreterInitialize(), 0);
        expectRunning();
      }
      EXPECT_EQ(interpreterUninitialize(), 0);
      EXPECT_EQ(interpreterUsers(), 0);
      destroyManagers();
    }
    // Nothing the failed start built is left behind once the module is stopped.
    EXPECT_EQ(tLive, baseline) << "after failing allocation " << failAt;
    if (::testing::Test::HasFailure() || !tFailed) break;
  }
  EXPECT_FALSE(tFailed);
  // Every allocation of a start that fails none was failed once.
  tSeen = 0;
  tFailAt = 0;
  tArmed = true;
  ASSERT_EQ(interpreterInitialize(), 0);
  tArmed = false;
  EXPECT_EQ(interpreterUninitialize(), 0);
  destroyManagers();
  EXPECT_GT(tSeen, 0u);
  EXPECT_EQ(failAt, tSeen + 1);
}

}  // namespace
}  // namespace objstore
