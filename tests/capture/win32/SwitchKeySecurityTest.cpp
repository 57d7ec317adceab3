// On Windows the capture switch is taken only from a key that the Administrators or the
// system own and that grants no other account a right to change it; capture on makes a
// planted key so.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sddl.h>

#include <string>

#include "capture/CaptureSwitch.h"
#include "capture/CaptureTestSupport.h"
#include "config/Localize.h"
#include "platform/Registry.h"
#include "support/Trace.h"

namespace objstore {
namespace {

class SwitchKeySecurityTest : public test::CaptureTest {
 protected:
  // Makes the switch key with the descriptor sddl describes and Capture 1 in it: false (with
  // the reason in why) when it cannot be made so.
  bool plant(const char* sddl, std::string* why) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr)) {
      *why = "the descriptor does not convert: " + std::to_string(GetLastError());
      return false;
    }
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      const DWORD on = 1;
      rc = RegSetValueExA(key, capture::kSwitchValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    }
    if (rc == ERROR_SUCCESS) rc = RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd);
    if (key) RegCloseKey(key);
    LocalFree(sd);
    if (rc != ERROR_SUCCESS) *why = "the key's security cannot be set: " + std::to_string(rc);
    return rc == ERROR_SUCCESS;
  }
  // The key's descriptor as it reads back, in SDDL.
  std::string readBack() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path().c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return "";
    BYTE buffer[4096];
    DWORD size = sizeof buffer;
    const LONG rc = RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer, &size);
    RegCloseKey(key);
    char* text = nullptr;
    if (rc != ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(buffer, SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
      return "";
    std::string s(text);
    LocalFree(text);
    return s;
  }
  // What regKeyWritableByOthers answers for the key: 0 no, 1 yes, else -code.
  int writableByOthers() {
    platform::RegistryHandle key = nullptr;
    int32_t code = platform::regOpenKey(platform::localMachineKey(), path().c_str(),
                                        platform::kKeyRead | platform::kKeyWow64_64Key, &key);
    bool others = false;
    if (code == 0) code = platform::regKeyWritableByOthers(key, &others);
    if (key) platform::regCloseKey(key);
    return code != 0 ? -code : others ? 1 : 0;
  }
  std::string path() const { return capture::switchKeyPath(Localize::getInstance()); }
};

TEST_F(SwitchKeySecurityTest, OnlyAKeyTheAdministratorsOrTheSystemOwnAndAloneMayChangeIsTaken) {
  // Wine keeps a key's security only where its server does: seen by reading one back.
  std::string why;
  ASSERT_TRUE(plant("O:BAD:P(A;;KA;;;BA)(A;;0x2;;;BU)", &why)) << why;
  const std::string kept = readBack();
  if (kept.find(";;;BU)") == std::string::npos)
    GTEST_SKIP() << "this system keeps no security of a registry key (it read back as \"" << kept << "\")";
  struct Case {
    const char* name;
    const char* sddl;
    bool others;
  } cases[] = {
      {"the Administrators', others read", "O:BAD:P(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;WD)", false},
      {"the system's", "O:SYD:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;WD)", false},
      {"a right denied to guests", "O:BAD:P(D;;KA;;;BG)(A;;KA;;;BA)(A;;KR;;;WD)", false},
      {"every user's for the keys below alone", "O:BAD:P(A;;KA;;;BA)(A;CIIO;KA;;;WD)", false},
      {"every user may change it", "O:BAD:P(A;;KA;;;BA)(A;;KA;;;WD)", true},
      {"users may set a value", "O:BAD:P(A;;KA;;;BA)(A;;0x2;;;BU)", true},
      {"users may make a sub-key", "O:BAD:P(A;;KA;;;BA)(A;;0x4;;;BU)", true},
      {"users may change who may", "O:BAD:P(A;;KA;;;BA)(A;;0x40000;;;BU)", true},
      {"users may take it", "O:BAD:P(A;;KA;;;BA)(A;;0x80000;;;BU)", true},
      {"users may delete it", "O:BAD:P(A;;KA;;;BA)(A;;0x10000;;;BU)", true},
      {"every user may write, generically", "O:BAD:P(A;;KA;;;BA)(A;;GW;;;WD)", true},
      {"owned by the users", "O:BUD:P(A;;KA;;;BA)(A;;KR;;;WD)", true},
      // (No access list at all is every user's too; Wine lets nobody open such a key.)
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.name);
    ASSERT_TRUE(plant(c.sddl, &why)) << why;
    EXPECT_EQ(writableByOthers(), c.others ? 1 : 0) << readBack();
    const capture::SwitchState state = capture::readSwitch(Localize::getInstance());
    EXPECT_EQ(state.on, !c.others);
    EXPECT_EQ(state.untrusted, c.others);
  }
  // A planted key that every user may change becomes the Administrators' alone.
  ASSERT_TRUE(plant("O:BUD:P(A;;KA;;;WD)", &why)) << why;
  ASSERT_EQ(captureTool({"status"}), 0);
  EXPECT_NE(toolOutput.find("the key is not trusted"), std::string::npos) << toolOutput;
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  EXPECT_EQ(writableByOthers(), 0) << readBack();
  EXPECT_TRUE(capture::readSwitch(Localize::getInstance()).on);
}

}  // namespace
}  // namespace objstore
