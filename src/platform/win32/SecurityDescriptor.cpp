// Win32 backend: the Everyone descriptor is built with the real advapi32 calls.
#include "platform/SecurityDescriptor.h"

#include "platform/win32/WindowsSupport.h"
#include <aclapi.h>

namespace objstore::platform {

// Builds a descriptor that grants everyone full access, applies access lists to kernel objects and
// registry keys, and recognises such a descriptor. The descriptor and the list must be initialised
// before anything is added to them. The entry holds a copy of the SID, which may be freed
// afterwards, but the descriptor only points to the list, so the list must outlive it.
static_assert(sizeof(SECURITY_DESCRIPTOR) <= kSecurityDescriptorSize);

bool initializeSecurityDescriptor(void* descriptor) {
  return InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) != 0;
}

void* allocateEveryoneSid() {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  // One sub-authority is used, which gives S-1-1-0; the seven zeros after it are ignored. The
  // caller releases the result with freeSid.
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) return nullptr;
  return sid;
}

bool isValidSid(void* sid) { return IsValidSid(sid) != 0; }
uint32_t sidLength(void* sid) { return GetLengthSid(sid); }
void freeSid(void* sid) {
  if (sid) FreeSid(sid);
}

bool initializeAcl(void* acl, uint32_t size) { return InitializeAcl(static_cast<PACL>(acl), size, ACL_REVISION) != 0; }

bool addAccessAllowedAceGenericAll(void* acl, void* sid) {
  return AddAccessAllowedAce(static_cast<PACL>(acl), ACL_REVISION, GENERIC_ALL, sid) != 0;
}

bool setSecurityDescriptorDacl(void* descriptor, void* acl) {
  // TRUE marks the list as present. A null acl would then allow all access, while an empty list
  // allows none.
  return SetSecurityDescriptorDacl(descriptor, TRUE, static_cast<PACL>(acl), FALSE) != 0;
}

// Lets subkeys inherit the entry. It edits the list in place, so the entry must have been added
// first.
bool makeFirstAceContainerInherit(void* acl) {
  void* ace = nullptr;
  if (!GetAce(static_cast<PACL>(acl), 0, &ace)) return false;
  static_cast<ACE_HEADER*>(ace)->AceFlags |= CONTAINER_INHERIT_ACE;
  return true;
}

bool getSecurityDescriptorDacl(void* descriptor, void** acl) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  // The list returned points into the descriptor's data and must not be freed; it is null, with a
  // true result, when there is no list.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) return false;
  *acl = list;
  return true;
}

bool setKernelObjectDacl(void* handle, void* descriptor) {
  return SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor) != 0;
}

// The error code is the return value itself, 0 for success.
int32_t setRegistryKeyDacl(void* key, void* acl) {
  return static_cast<int32_t>(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              static_cast<PACL>(acl), nullptr));
}

// What the Everyone descriptor holds: a present access list of exactly one access-allowed
// entry for S-1-1-0 with GENERIC_ALL.
bool grantsEveryone(const void* descriptor) {
  if (descriptor == nullptr) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(const_cast<void*>(descriptor), &present, &acl, &defaulted)) return false;
  // An absent or null list answers false too, although it also lets everyone in: only the exact
  // form counts.
  if (!present || acl == nullptr || acl->AceCount != 1) return false;
  void* entry = nullptr;
  if (!GetAce(acl, 0, &entry)) return false;
  const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
  // The type comes first because it decides the layout of what follows. Rights already mapped to
  // specific ones no longer equal GENERIC_ALL and do not match.
  if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || ace->Mask != GENERIC_ALL) return false;
  void* everyone = allocateEveryoneSid();
  if (everyone == nullptr) return false;
  const bool same = EqualSid(const_cast<DWORD*>(&ace->SidStart), everyone) != 0;
  freeSid(everyone);
  return same;
}

}  // namespace objstore::platform
