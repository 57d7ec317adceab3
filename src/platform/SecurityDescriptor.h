// The steps of building an access-for-Everyone security descriptor, each answering false
// (or null) with the last error set, so that the caller can say which step failed.
//
// Windows: the advapi32 calls of the same names. POSIX: objects and files are created with
// permission modes for every local user; a descriptor whose access list grants Everyone is
// what asks for those modes, and the steps only keep that record.
#pragma once

#include <cstdint>

namespace objstore::platform {

inline constexpr uint32_t kSecurityDescriptorSize = 20;

bool initializeSecurityDescriptor(void* descriptor);  // revision 1
void* allocateEveryoneSid();                          // world authority, one sub-authority 0
bool isValidSid(void* sid);
uint32_t sidLength(void* sid);
void freeSid(void* sid);
bool initializeAcl(void* acl, uint32_t size);                // revision 2
bool addAccessAllowedAceGenericAll(void* acl, void* sid);   // revision 2, GENERIC_ALL
bool setSecurityDescriptorDacl(void* descriptor, void* acl);  // present, not defaulted
// Adds the container-inherit flag to entry 0 of the list.
bool makeFirstAceContainerInherit(void* acl);
bool getSecurityDescriptorDacl(void* descriptor, void** acl);
bool setKernelObjectDacl(void* handle, void* descriptor);
// Answers the platform's result code (0 on success).
int32_t setRegistryKeyDacl(void* key, void* acl);

// True when the descriptor grants Everyone full access: the POSIX backends create shared
// objects readable and writable by every local user for it.
bool grantsEveryone(const void* descriptor);

}  // namespace objstore::platform
