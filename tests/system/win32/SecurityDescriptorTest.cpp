// The Everyone descriptor as the system reads it: one access-allowed entry for S-1-1-0 with
// every right, container-inherit on the inheritable form only; and on a named mutex made
// with it, the security the system really keeps.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "support/Trace.h"
#include "platform/SecurityDescriptor.h"
#include "support/TestEnvironment.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace objstore {
namespace {

struct Entry {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string sid;
};

// The entries of a descriptor's access list, read with the system's own calls.
std::vector<Entry> entriesOf(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  EXPECT_TRUE(present);
  std::vector<Entry> entries;
  if (!acl) return entries;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) break;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    char* text = nullptr;
    std::string sid = ConvertSidToStringSidA(&ace->SidStart, &text) ? text : "?";
    if (text) LocalFree(text);
    entries.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sid});
  }
  return entries;
}

TEST(SecurityDescriptorTest, EveryoneGetsOneAllowedEntryWithEveryRight) {
  for (bool inheritable : {false, true}) {
    OBJSTORE_TRACE(inheritable);
    SecurityEveryone everyone(inheritable);
    void* descriptor = everyone.attributes()->securityDescriptor;
    ASSERT_NE(descriptor, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
    const std::vector<Entry> entries = entriesOf(descriptor);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(entries[0].sid, "S-1-1-0");
    EXPECT_EQ(entries[0].mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
    EXPECT_EQ(entries[0].flags, inheritable ? CONTAINER_INHERIT_ACE : 0);
    EXPECT_TRUE(platform::grantsEveryone(descriptor));
  }
}

// A descriptor that grants less, or someone else, or nothing at all, is not the Everyone one.
TEST(SecurityDescriptorTest, GrantsEveryoneTellsOtherDescriptorsApart) {
  struct Case {
    const char* sddl;
  } cases[] = {{"D:(A;;GR;;;WD)"}, {"D:(A;;GA;;;BA)"}, {"D:"}, {"D:(A;;GA;;;WD)(A;;GA;;;BA)"}, {"D:(D;;GA;;;WD)"}};
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_FALSE(platform::grantsEveryone(descriptor));
    LocalFree(descriptor);
  }
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;WD)", SDDL_REVISION_1, &everyone, nullptr));
  EXPECT_TRUE(platform::grantsEveryone(everyone));
  LocalFree(everyone);
}

TEST(SecurityDescriptorTest, ANamedMutexMadeForEveryoneKeepsThatSecurity) {
  test::TestEnvironment env;
  const std::string name = env.uniqueName("objstore_secured");
  Mutex mutex(false, name, true);
  HANDLE opened = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr) << GetLastError();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(opened, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const std::vector<Entry> entries = entriesOf(descriptor);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(entries[0].sid, "S-1-1-0");
  // The system may keep the generic right mapped to the mutex's own full access.
  EXPECT_TRUE(entries[0].mask == GENERIC_ALL || entries[0].mask == MUTEX_ALL_ACCESS) << std::hex << entries[0].mask;
  EXPECT_EQ(entries[0].flags & CONTAINER_INHERIT_ACE, 0);
  LocalFree(descriptor);
  CloseHandle(opened);
}

}  // namespace
}  // namespace objstore
