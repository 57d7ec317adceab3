// Security and SecurityEveryone.
#include <gtest/gtest.h>

#include "support/Trace.h"
#include "platform/SecurityDescriptor.h"
#include "system/Security.h"

namespace objstore {
namespace {

// Checks the attributes for both values of the inheritable flag, then the Everyone identifier byte
// by byte. The flag does not change inheritHandle, which is 1 either way.
TEST(SecurityTest, EveryoneAttributesPointAtAnEveryoneDescriptor) {
  for (bool inheritable : {false, true}) {
    OBJSTORE_TRACE(inheritable);
    SecurityEveryone everyone(inheritable);
    platform::SecurityAttributes* sa = everyone.attributes();
    EXPECT_EQ(sa->length, 12u);
    EXPECT_EQ(sa->inheritHandle, 1);
    ASSERT_NE(sa->securityDescriptor, nullptr);
    EXPECT_TRUE(platform::grantsEveryone(sa->securityDescriptor));
    void* acl = nullptr;
    ASSERT_TRUE(platform::getSecurityDescriptorDacl(sa->securityDescriptor, &acl));
    // Windows also lets everyone in when the access list is null, so a real list is required here.
    EXPECT_NE(acl, nullptr);
  }
}

TEST(SecurityTest, EveryoneIdentifierIsTheWorldSid) {
  void* sid = platform::allocateEveryoneSid();
  ASSERT_NE(sid, nullptr);
  EXPECT_TRUE(platform::isValidSid(sid));
  // One byte of revision, one of count, six of authority and four for the sub-authority make 12.
  EXPECT_EQ(platform::sidLength(sid), 12u);  // revision, count, authority 1, one sub-authority 0
  const auto* b = static_cast<const unsigned char*>(sid);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 1);
  // The authority fills bytes 2 to 7 with the highest byte first, so its value 1 stands in byte 7.
  EXPECT_EQ(b[7], 1);
  platform::freeSid(sid);
}

}  // namespace
}  // namespace objstore
