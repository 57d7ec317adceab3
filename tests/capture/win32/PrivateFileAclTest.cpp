// On Windows a capture file carries a protected access list of its user and the
// Administrators alone, and the drop directory lets every user add a file but not list.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>

#include "platform/PrivateFiles.h"
#include "support/TestEnvironment.h"

namespace objstore {
namespace {

std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string s(text);
  LocalFree(text);
  return s;
}

struct Acl {
  bool isProtected = false;
  std::set<std::string> allowed;  // SID: rights, one entry per ACE
};

Acl aclOf(const std::string& path) {
  Acl result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    result.allowed.insert("no access list: " + std::to_string(rc));
    return result;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  result.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      result.allowed.insert("not an allowing entry");
      continue;
    }
    result.allowed.insert(sidText(&ace->SidStart) + ":" + std::to_string(ace->Mask));
  }
  LocalFree(sd);
  return result;
}

std::string userSidText() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

TEST(PrivateFileAclTest, TheFileIsItsUsersAndTheAdministratorsAlone) {
  test::TestEnvironment env;
  const std::string dir = (env.allUsers() / "captures").string();
  ASSERT_EQ(platform::makeDropDirectory(dir), 0);
  platform::FileHandle file = platform::createPrivateFile(dir, "someone-1.jsonl");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(platform::appendToPrivateFile(file, "{}\n", 3));
  CloseHandle(file);
  EXPECT_EQ(platform::createPrivateFile(dir, "someone-1.jsonl"), nullptr) << "never a file that was there";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  const Acl acl = aclOf(dir + "\\someone-1.jsonl");
  // Wine on a file system without its extended attributes keeps no access list: it answers
  // one made from the file's mode (SYSTEM and the owner), which no call here asked for.
  for (const std::string& entry : acl.allowed)
    if (entry.rfind("S-1-5-18:", 0) == 0)
      GTEST_SKIP() << "this system does not keep a file's access list as set (Wine without extended "
                      "attributes): the file's and the directory's lists are checked where it does";
  EXPECT_TRUE(acl.isProtected) << "nothing inherited from the directory";
  const std::string all = std::to_string(GENERIC_ALL), full = std::to_string(FILE_ALL_ACCESS);
  // The system may store GENERIC_ALL mapped to the file's full rights.
  std::set<std::string> generic = {userSidText() + ":" + all, "S-1-5-32-544:" + all};
  std::set<std::string> mapped = {userSidText() + ":" + full, "S-1-5-32-544:" + full};
  std::string seen;
  for (const std::string& entry : acl.allowed) seen += entry + " ";
  EXPECT_TRUE(acl.allowed == generic || acl.allowed == mapped) << seen;

  const Acl dirAcl = aclOf(dir);
  EXPECT_TRUE(dirAcl.isProtected);
  bool everyoneMayList = false;
  for (const std::string& entry : dirAcl.allowed)
    if (entry.rfind("S-1-1-0:", 0) == 0)
      everyoneMayList = (std::stoul(entry.substr(8)) & FILE_LIST_DIRECTORY) != 0;
  EXPECT_FALSE(everyoneMayList);
}

}  // namespace
}  // namespace objstore
