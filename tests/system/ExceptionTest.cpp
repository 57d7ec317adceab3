// Exception, Win32Exception and systemMessage.
#include <gtest/gtest.h>

#include <cstring>

#include "support/Trace.h"
#include "system/Exception.h"
#include "platform/SystemError.h"

namespace objstore {
namespace {

TEST(ExceptionTest, DetailsOfBaseIsSignedDecimalOrEmpty) {
  struct Case {
    int32_t code;
    const char* details;
  } cases[] = {{0, ""}, {5, "5"}, {-5, "-5"}, {INT32_MIN, "-2147483648"}, {1629, "1629"}};
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.code);
    Exception e("Op::name()", c.code, "Src", 12);
    EXPECT_EQ(e.details(), c.details);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), "Op::name()");
  }
}

TEST(ExceptionTest, Win32DetailsWithCodeZeroIsEmpty) {
  Win32Exception e("RegistryKey64::deleteValue()", 0, "RegistryKey64", 1);
  EXPECT_EQ(e.details(), "");
}

TEST(ExceptionTest, Win32DetailsIsPrefixCodeAndSystemTextWithoutSeparator) {
  Win32Exception e("RegistryKey64::deleteValue()", 5, "RegistryKey64", 1);
  const std::string text = systemMessage(5);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("Error getting message:", 0), std::string::npos) << text;
  EXPECT_EQ(e.details(), "Win32(5" + text);
}

TEST(ExceptionTest, UnknownCodeGivesThePlatformFailure) {
  Win32Exception e("x", 12345, "", 0);
  EXPECT_EQ(systemMessage(12345), "Error getting message:317");
  EXPECT_EQ(e.details(), "Win32(12345Error getting message:317");
}

TEST(ExceptionTest, SystemMessageRemovesEveryLineBreakAndKeepsTheRest) {
  // For every code the platform has a text for, the answer is that text without CR or LF.
  int withText = 0;
  for (int32_t code = 0; code < 2000; ++code) {
    char raw[256] = {};
    uint32_t n = platform::formatSystemMessage(code, raw, sizeof raw);
    if (n == 0) continue;
    ++withText;
    std::string expected;
    for (uint32_t i = 0; i < n; ++i)
      if (raw[i] != '\r' && raw[i] != '\n') expected += raw[i];
    const std::string got = systemMessage(code);
    OBJSTORE_TRACE(code);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
  }
  // The codes the module reports all have texts.
  for (int32_t code : {2, 5, 87, 122, 234, 259, 1168, 1359, 1629}) {
    OBJSTORE_TRACE(code);
    EXPECT_EQ(systemMessage(code).rfind("Error getting message:", 0), std::string::npos);
  }
  EXPECT_GE(withText, 9);
}

// No system text may break a line in its middle; a formatter of its own shows that every
// break goes, not only the trailing one.
uint32_t formatBrokenText(int32_t, char* buffer, uint32_t size) {
  const char text[] = "Access\r\nis\ndenied\r.\r\n";
  if (size < sizeof text) return 0;
  std::memcpy(buffer, text, sizeof text);
  return sizeof text - 1;
}

TEST(ExceptionTest, SystemMessageRemovesALineBreakInTheMiddleToo) {
  EXPECT_EQ(systemMessage(5, &formatBrokenText), "Accessisdenied.");
}

TEST(ExceptionTest, CopyKeepsEveryField) {
  Win32Exception first("Mutex::release() ReleaseMutex failed", 288, "Mutex", 70);
  Win32Exception copy = first;
  EXPECT_EQ(copy.code(), first.code());
  EXPECT_EQ(copy.message(), first.message());
  EXPECT_EQ(copy.details(), first.details());
  try {
    throw copy;
  } catch (const Exception& caught) {
    EXPECT_EQ(caught.details(), first.details());  // the override survives the catch by base
  }
}

}  // namespace
}  // namespace objstore
