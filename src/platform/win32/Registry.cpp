// Win32 backend: the registry is advapi32's. RegDeleteKeyExA, which can name the 64-bit
// view, is looked up at run time: systems without it have only one view.
#include "platform/Registry.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

static_assert(sizeof(SecurityAttributes) == sizeof(SECURITY_ATTRIBUTES));

namespace {

HKEY toKey(RegistryHandle h) { return static_cast<HKEY>(h); }

using RegDeleteKeyExAFn = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);

RegDeleteKeyExAFn deleteKeyEx() {
  static const RegDeleteKeyExAFn fn = [] {
    HMODULE advapi = GetModuleHandleA("advapi32");
    return advapi ? reinterpret_cast<RegDeleteKeyExAFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExA")))
                  : nullptr;
  }();
  return fn;
}

// The platform's limits, which Wine does not always keep: key names of 255 characters,
// 512 levels of keys and value names of 16,383 characters, answered with the platform's 87.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxValueNameLength = 16383;

// The number of names in path; false when one is longer than the platform allows.
bool componentsOf(const char* path, size_t* count) {
  *count = 0;
  size_t length = 0;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\') {
      length = 0;
      continue;
    }
    if (length++ == 0) ++*count;
    if (length > kMaxKeyNameLength) return false;
  }
  return true;
}

// The depth of an open key in its hive, from its kernel name ("\\REGISTRY\\MACHINE\\..."),
// or 0 for a predefined root or when the system does not tell.
size_t depthOf(HKEY key) {
  if ((reinterpret_cast<uintptr_t>(key) & 0xFFFFFF00u) == 0x80000000u) return 0;
  using NtQueryKeyFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const NtQueryKeyFn query = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll");
    return ntdll ? reinterpret_cast<NtQueryKeyFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryKey")))
                 : nullptr;
  }();
  if (!query) return 0;
  alignas(ULONG) char buffer[70000];
  ULONG size = 0;
  constexpr int kKeyNameInformation = 3;
  if (query(key, kKeyNameInformation, buffer, sizeof buffer, &size) != 0) return 0;
  ULONG bytes = 0;
  std::memcpy(&bytes, buffer, sizeof bytes);
  const auto* name = reinterpret_cast<const wchar_t*>(buffer + sizeof(ULONG));
  size_t count = 0;
  bool inName = false;
  for (size_t i = 0; i < bytes / sizeof(wchar_t); ++i) {
    const bool separator = name[i] == L'\\';
    if (!separator && !inName) ++count;
    inName = !separator;
  }
  return count > 2 ? count - 2 : 0;  // without REGISTRY and the hive's own name
}

}  // namespace

RegistryHandle localMachineKey() { return HKEY_LOCAL_MACHINE; }

int32_t regOpenKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key) {
  HKEY h = nullptr;
  LONG rc = RegOpenKeyExA(toKey(parent), path, 0, access, &h);
  if (rc == ERROR_SUCCESS) *key = h;
  return static_cast<int32_t>(rc);
}

int32_t regCreateKey(RegistryHandle parent, const char* path, uint32_t access, const SecurityAttributes* attributes,
                     RegistryHandle* key, bool* created) {
  HKEY h = nullptr;
  DWORD disposition = 0;
  char noClass[] = "";
  auto* sa = reinterpret_cast<SECURITY_ATTRIBUTES*>(const_cast<SecurityAttributes*>(attributes));
  size_t added = 0;
  if (path && !componentsOf(path, &added)) return kErrorInvalidParameter;
  if (added > 0 && depthOf(toKey(parent)) + added > kMaxKeyDepth) return kErrorInvalidParameter;
  LONG rc = RegCreateKeyExA(toKey(parent), path, 0, noClass, REG_OPTION_NON_VOLATILE, access, sa, &h, &disposition);
  if (rc == ERROR_SUCCESS) {
    *key = h;
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
  }
  return static_cast<int32_t>(rc);
}

int32_t regCloseKey(RegistryHandle key) { return static_cast<int32_t>(RegCloseKey(toKey(key))); }

int32_t regQueryValue(RegistryHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  DWORD t = 0;
  DWORD s = size ? *size : 0;
  LONG rc = RegQueryValueExA(toKey(key), name, nullptr, &t, data, size ? &s : nullptr);
  if (type) *type = t;
  if (size) *size = s;
  return static_cast<int32_t>(rc);
}

int32_t regSetValue(RegistryHandle key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (name && std::strlen(name) > kMaxValueNameLength) return kErrorInvalidParameter;
  return static_cast<int32_t>(RegSetValueExA(toKey(key), name, 0, type, data, size));
}

int32_t regDeleteValue(RegistryHandle key, const char* name) {
  return static_cast<int32_t>(RegDeleteValueA(toKey(key), name));
}

int32_t regDeleteKey(RegistryHandle parent, const char* path, uint32_t view) {
  if (view != 0) {
    if (RegDeleteKeyExAFn fn = deleteKeyEx()) return static_cast<int32_t>(fn(toKey(parent), path, view, 0));
  }
  return static_cast<int32_t>(RegDeleteKeyA(toKey(parent), path));
}

int32_t regEnumKey(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize) {
  DWORD s = *nameSize;
  LONG rc = RegEnumKeyExA(toKey(key), index, name, &s, nullptr, nullptr, nullptr, nullptr);
  *nameSize = s;
  return static_cast<int32_t>(rc);
}

int32_t regEnumValue(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize) {
  DWORD s = *nameSize;
  LONG rc = RegEnumValueA(toKey(key), index, name, &s, nullptr, nullptr, nullptr, nullptr);
  *nameSize = s;
  return static_cast<int32_t>(rc);
}

namespace {

bool isAdministratorsOrSystem(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

// Every right that changes the key, its values, its sub-keys or who may.
constexpr DWORD kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

}  // namespace

int32_t regKeyWritableByOthers(RegistryHandle key, bool* others) {
  if (others == nullptr) return kErrorInvalidParameter;
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  LONG rc = RegGetKeySecurity(toKey(key), wanted, nullptr, &size);
  if (rc != ERROR_INSUFFICIENT_BUFFER) return rc == ERROR_SUCCESS ? kErrorInvalidParameter : static_cast<int32_t>(rc);
  std::vector<BYTE> descriptor(size);
  rc = RegGetKeySecurity(toKey(key), wanted, descriptor.data(), &size);
  if (rc != ERROR_SUCCESS) return static_cast<int32_t>(rc);
  PSECURITY_DESCRIPTOR sd = descriptor.data();
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
    return static_cast<int32_t>(GetLastError());
  // The owner may always change who may change the key; no list at all lets everyone.
  bool open = !isAdministratorsOrSystem(owner) || !present || dacl == nullptr;
  for (DWORD i = 0; !open && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return static_cast<int32_t>(GetLastError());
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for the keys made below it alone
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE)
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (!(allowed->Mask & kChangeRights)) continue;
    // A grant of any other kind names its account elsewhere: taken as someone else's.
    open = header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
           !isAdministratorsOrSystem(const_cast<DWORD*>(&allowed->SidStart));
  }
  *others = open;
  return kErrorSuccess;
}

// The registry's own open each time: no word tells a process that nothing changed, and a
// notification request would have to guess which changes matter (a parent deleted, the
// key's security).
struct KeyOpenCheck::State {
  HKEY parent;
  std::string path;
  REGSAM access;
};

KeyOpenCheck::KeyOpenCheck(RegistryHandle parent, std::string path, uint32_t access)
    : state_(new State{toKey(parent), std::move(path), access}) {}

KeyOpenCheck::~KeyOpenCheck() = default;

int32_t KeyOpenCheck::answer() {
  HKEY h = nullptr;
  const LONG rc = RegOpenKeyExA(state_->parent, state_->path.c_str(), 0, state_->access, &h);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  return static_cast<int32_t>(rc);
}

}  // namespace objstore::platform
