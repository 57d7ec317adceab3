// Win32 backend: the capture drop directory (users add files, only administrators list),
// private files (a protected access list: the user and the Administrators), the key only
// administrators may change (Everyone reads).
#include "platform/PrivateFiles.h"

#include <memory>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/win32/WindowsSupport.h"

#include <aclapi.h>

namespace objstore::platform {

namespace {

using win32::KernelHandle;

struct SidDeleter {
  void operator()(void* sid) const { FreeSid(sid); }
};
using SidHolder = std::unique_ptr<void, SidDeleter>;

SidHolder wellKnownSid(DWORD first, DWORD second, BYTE count) {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, count, first, second, 0, 0, 0, 0, 0, 0, &sid)) return SidHolder();
  return SidHolder(sid);
}

SidHolder administratorsSid() { return wellKnownSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2); }
SidHolder systemSid() { return wellKnownSid(SECURITY_LOCAL_SYSTEM_RID, 0, 1); }

SidHolder everyoneSid() {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) return SidHolder();
  return SidHolder(sid);
}

// The token's user, copied out of the token information.
std::vector<BYTE> currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  KernelHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

struct Grant {
  PSID sid;
  DWORD rights;
  DWORD inherit;
};

// A protected descriptor (nothing inherited from the parent) whose list holds the grants,
// with owner as its owner when given.
class Descriptor {
 public:
  explicit Descriptor(const std::vector<Grant>& grants, PSID owner = nullptr) {
    DWORD size = sizeof(ACL);
    for (const Grant& g : grants) {
      if (!g.sid) return;
      size += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(g.sid);
    }
    acl_.resize(size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) return;
    for (const Grant& g : grants)
      if (!AddAccessAllowedAceEx(acl, ACL_REVISION, g.inherit, g.rights, g.sid)) return;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return;
    if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return;
    if (owner && !SetSecurityDescriptorOwner(&descriptor_, owner, FALSE)) return;
    ok_ = true;
  }
  bool ok() const { return ok_; }
  SECURITY_DESCRIPTOR* get() { return &descriptor_; }
  SECURITY_ATTRIBUTES attributes() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE}; }

 private:
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  bool ok_ = false;
};

constexpr DWORD kDropRightsForUsers = FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

}  // namespace

bool isAdministrator() {
  SidHolder admins = administratorsSid();
  BOOL member = FALSE;
  return admins && CheckTokenMembership(nullptr, admins.get(), &member) && member;
}

int32_t checkDropDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int32_t>(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kErrorDirectory;
  // Its owner may change its rights: a directory another user made (users may make folders
  // in the all-users directory) is not used. The Administrators, the system or this user.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return static_cast<int32_t>(rc);
  SidHolder admins = administratorsSid(), system = systemSid();
  std::vector<BYTE> user = currentUserSid();
  const bool trusted = owner && ((admins && EqualSid(owner, admins.get())) || (system && EqualSid(owner, system.get())) ||
                                 (!user.empty() && EqualSid(owner, user.data())));
  LocalFree(sd);
  return trusted ? kErrorSuccess : kErrorAccessDenied;
}

int32_t makeDropDirectory(const std::string& path) {
  if (!isAdministrator()) return kErrorAccessDenied;
  SidHolder admins = administratorsSid(), everyone = everyoneSid();
  Descriptor descriptor({{admins.get(), GENERIC_ALL, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                         {everyone.get(), kDropRightsForUsers, 0}},
                        admins.get());
  if (!descriptor.ok()) return static_cast<int32_t>(GetLastError());
  SECURITY_ATTRIBUTES sa = descriptor.attributes();
  if (CreateDirectoryA(path.c_str(), &sa)) return kErrorSuccess;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return static_cast<int32_t>(GetLastError());
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kErrorDirectory;
  // One that was there (perhaps another user's) becomes the Administrators' with these rights.
  return SetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.get())
             ? kErrorSuccess
             : static_cast<int32_t>(GetLastError());
}

FileHandle createPrivateFile(const std::string& directory, const std::string& name) {
  const int32_t checked = checkDropDirectory(directory);
  if (checked != kErrorSuccess) {
    SetLastError(static_cast<DWORD>(checked));
    return nullptr;
  }
  std::vector<BYTE> user = currentUserSid();
  SidHolder admins = administratorsSid();
  if (user.empty()) return nullptr;
  Descriptor descriptor({{user.data(), GENERIC_ALL, 0}, {admins.get(), GENERIC_ALL, 0}});
  if (!descriptor.ok()) return nullptr;
  SECURITY_ATTRIBUTES sa = descriptor.attributes();
  const std::string path = directory + "\\" + name;
  // CREATE_NEW: never a file (or a link) that was there before.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return h;
}

bool appendToPrivateFile(FileHandle file, const char* data, uint32_t size) {
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) != 0 && written == size;
}

uint64_t largestFileSize() { return UINT64_MAX; }

int32_t regCreateAdministratorsKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key) {
  if (!isAdministrator()) return kErrorAccessDenied;
  SidHolder admins = administratorsSid(), everyone = everyoneSid();
  Descriptor descriptor({{admins.get(), KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE}, {everyone.get(), KEY_READ, CONTAINER_INHERIT_ACE}},
                        admins.get());
  if (!descriptor.ok()) return static_cast<int32_t>(GetLastError());
  SECURITY_ATTRIBUTES sa = descriptor.attributes();
  HKEY h = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(reinterpret_cast<HKEY>(parent), path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            access | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &sa, &h, &disposition);
  if (rc != ERROR_SUCCESS) return static_cast<int32_t>(rc);
  // A key that was there already keeps its owner and rights: both are replaced. So is the
  // owner of a new one, where the system gave it the administrator's own account instead.
  rc = RegSetKeySecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.get());
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(h);
    return static_cast<int32_t>(rc);
  }
  *key = h;
  return kErrorSuccess;
}

}  // namespace objstore::platform
