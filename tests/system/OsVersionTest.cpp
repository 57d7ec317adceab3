// OsVersion and the 64-bit emulation probe.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "support/Trace.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"
#include "platform/VersionInfo.h"
#include "system/OsVersion.h"

namespace objstore {
namespace {

// Drives version detection with a scripted query in place of the system's, and checks the real
// system and the emulation probe beside it. The query is passed as a plain function pointer, so
// its script and its record of calls live in these globals. A test sets gMajor and gFailOnCall,
// and clears gSizes where call numbers matter, before it constructs the object that queries.
std::vector<uint32_t> gSizes;
uint32_t gMajor;
int gFailOnCall;

bool fakeQuery(platform::VersionInfoEx& info) {
  gSizes.push_back(info.size);
  // The size is recorded first, so calls count from 1 and a gFailOnCall of 0 matches none of them.
  if (static_cast<int>(gSizes.size()) == gFailOnCall) {
    platform::setLastError(platform::kErrorInvalidParameter);
    return false;
  }
  info.platformId = platform::kPlatformWin32Nt;
  info.majorVersion = gMajor;
  // Only a caller that asks with the extended size gets a product type; after the basic read alone
  // it stays 0, which the major-four test relies on.
  if (info.size == sizeof(platform::VersionInfoEx)) info.productType = 1;
  return true;
}

TEST(OsVersionTest, TheModuleRunsOnAnNtBasedSystem) {
  EXPECT_TRUE(OsVersion::instance().isNt());
  EXPECT_TRUE(OsVersion::instance().isNt5OrLater());
  EXPECT_EQ(OsVersion::instance().info().size, sizeof(platform::VersionInfoEx));
}

TEST(OsVersionTest, MajorFourReadsOnlyTheBasicRecord) {
  gSizes.clear();
  gMajor = 4;
  gFailOnCall = 0;
  OsVersion v(&fakeQuery);
  ASSERT_EQ(gSizes.size(), 1u);
  EXPECT_EQ(gSizes[0], 148u);
  EXPECT_TRUE(v.isNt());
  EXPECT_FALSE(v.isNt5OrLater());
  EXPECT_EQ(v.info().productType, 0);
}

TEST(OsVersionTest, LaterSystemsReadTheExtendedRecordToo) {
  gSizes.clear();
  gMajor = 6;
  gFailOnCall = 0;
  OsVersion v(&fakeQuery);
  // The basic record is asked for first and the extended one second, because the major version
  // from the first decides whether the second is read.
  EXPECT_EQ(gSizes, (std::vector<uint32_t>{148u, 156u}));
  EXPECT_EQ(v.info().productType, 1);
}

TEST(OsVersionTest, FailedQueriesRaiseWithTheirTexts) {
  struct Case {
    int failOn;
    const char* message;
  } cases[] = {{1, "OsVersion::OsVersion(): GetVersionEx failed"},
               {2, "OsVersion::OsVersion(): GetVersionEx failed with OSVERSIONINFOEX"}};
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.failOn);
    gSizes.clear();
    // Major 6 is needed for the case that fails on call 2: with major 4 there would be no second
    // call.
    gMajor = 6;
    gFailOnCall = c.failOn;
    try {
      OsVersion v(&fakeQuery);
      FAIL() << "no exception";
    } catch (const Win32Exception& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.code(), platform::kErrorInvalidParameter);
    }
  }
}

// Fails with a last error of 0, the case in which the code alone would look like success.
bool queryWithoutCode(platform::VersionInfoEx&) {
  platform::setLastError(0);
  return false;
}

// What the module's load does: a failed query is kept, never raised out of the load.
TEST(OsVersionTest, AFailedLoadTimeQueryIsKeptAndRaisedOnlyWhenTheVersionIsAsked) {
  gSizes.clear();
  gMajor = 6;
  gFailOnCall = 2;
  std::optional<LoadTimeVersion> loaded;
  ASSERT_NO_THROW(loaded.emplace(&fakeQuery));
  EXPECT_EQ(loaded->error(), platform::kErrorInvalidParameter);
  try {
    // The text expected below is the second query's, so the kept failure must remember which step
    // failed as well as its code.
    loaded->version();
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "OsVersion::OsVersion(): GetVersionEx failed with OSVERSIONINFOEX");
    EXPECT_EQ(e.code(), platform::kErrorInvalidParameter);
  }
  const LoadTimeVersion withoutCode(&queryWithoutCode);
  EXPECT_EQ(withoutCode.error(), platform::kErrorInternalError);  // a failure never reads as 0
  EXPECT_THROW(withoutCode.version(), Win32Exception);
  // gSizes still holds the earlier calls, which does no harm: no call number equals 0, so both
  // queries succeed.
  gFailOnCall = 0;
  const LoadTimeVersion fine(&fakeQuery);
  EXPECT_EQ(fine.error(), 0);
  EXPECT_EQ(fine.version().info().productType, 1);
  EXPECT_EQ(OsVersion::loadError(), 0);  // this process's own load
}

TEST(OsVersionTest, ProbeAnswersFalseWhenTheEntryOrModuleIsMissing) {
  // Here the module exists and the entry does not; in the next line the module itself is missing.
  EXPECT_FALSE(platform::isWow64Process("kernel32", "NoSuchEntryPoint"));
  EXPECT_FALSE(platform::isWow64Process("no_such_module_here", "IsWow64Process"));
}

TEST(OsVersionTest, ProbeTellsTheEmulationOfThisBuild) {
  EXPECT_EQ(isRunningUnderWow64(), OBJSTORE_EXPECT_WOW64 != 0);
}

}  // namespace
}  // namespace objstore
