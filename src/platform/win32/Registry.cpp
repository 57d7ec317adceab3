// Win32 backend: the registry is advapi32's. RegDeleteKeyExA, which can name the 64-bit
// view, is looked up at run time: systems without it have only one view.
#include "platform/Registry.h"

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

}  // namespace objstore::platform
