// POSIX backend: a descriptor in the platform's binary shapes (access list header, one
// access-allowed entry, the world identifier S-1-1-0), so that the building steps are the
// same as on Windows. What it means here: objects created with a descriptor that grants
// Everyone full access get permission modes for every local user.
#include "platform/SecurityDescriptor.h"

#include <cstring>
#include <new>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore::platform {

namespace {

constexpr uint8_t kEveryoneSid[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
constexpr uint32_t kGenericAll = 0x10000000u;

struct Descriptor {
  uint8_t revision;
  uint8_t daclPresent;
  uint8_t pad[6];
  void* dacl;
};
// initializeSecurityDescriptor clears kSecurityDescriptorSize bytes, while the functions below
// copy sizeof(Descriptor) in and out. A larger struct would reach past the cleared part of the
// caller's buffer.
static_assert(sizeof(Descriptor) <= kSecurityDescriptorSize);

struct AclHeader {
  uint8_t revision;
  uint8_t sbz1;
  // Capacity of the whole list in bytes, not the part in use; that part is found by walking the
  // entries.
  uint16_t size;
  uint16_t aceCount;
  uint16_t sbz2;
};

struct AceHeader {
  uint8_t type;
  uint8_t flags;
  uint16_t size;
};

bool fail() {
  setLastError(kErrorInvalidParameter);
  return false;
}

}  // namespace

bool initializeSecurityDescriptor(void* descriptor) {
  if (!descriptor) return fail();
  std::memset(descriptor, 0, kSecurityDescriptorSize);
  // Byte 0 is the revision. The zeroed rest means no access list yet, so grantsEveryone answers
  // false until setSecurityDescriptorDacl is called.
  static_cast<uint8_t*>(descriptor)[0] = 1;
  return true;
}

// The caller owns the result and gives it back through freeSid, whose delete[] matches this array
// new.
void* allocateEveryoneSid() {
  auto* sid = new (std::nothrow) uint8_t[sizeof(kEveryoneSid)];
  if (!sid) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::memcpy(sid, kEveryoneSid, sizeof(kEveryoneSid));
  return sid;
}

// Byte 1 counts the four-byte parts that sidLength multiplies, so the limit of 15 keeps a length
// within 8 + 4 * 15 = 68 bytes.
bool isValidSid(void* sid) { return sid && static_cast<uint8_t*>(sid)[0] == 1 && static_cast<uint8_t*>(sid)[1] <= 15; }

uint32_t sidLength(void* sid) { return sid ? 8u + 4u * static_cast<uint8_t*>(sid)[1] : 0u; }

void freeSid(void* sid) { delete[] static_cast<uint8_t*>(sid); }

bool initializeAcl(void* acl, uint32_t size) {
  // The header keeps the size in 16 bits; a larger value would be cut short when stored.
  if (!acl || size < sizeof(AclHeader) || size > 0xFFFF) return fail();
  std::memset(acl, 0, size);
  AclHeader header{2, 0, static_cast<uint16_t>(size), 0, 0};
  std::memcpy(acl, &header, sizeof header);
  return true;
}

// Appends behind the last entry, which is found by adding up the entry sizes. For the Everyone
// identifier an entry takes 4 + 4 + 12 = 20 bytes, so a list for one such entry needs 8 + 20 = 28.
bool addAccessAllowedAceGenericAll(void* acl, void* sid) {
  if (!acl || !isValidSid(sid)) return fail();
  AclHeader header;
  std::memcpy(&header, acl, sizeof header);
  auto* bytes = static_cast<uint8_t*>(acl);
  uint32_t used = sizeof(AclHeader);
  for (uint16_t i = 0; i < header.aceCount; ++i) {
    AceHeader ace;
    std::memcpy(&ace, bytes + used, sizeof ace);
    used += ace.size;
  }
  const uint32_t aceSize = sizeof(AceHeader) + 4 + sidLength(sid);
  // Checked before anything is written, so a list that is too full stays as it was.
  if (used + aceSize > header.size) {
    setLastError(kErrorInsufficientBuffer);
    return false;
  }
  AceHeader ace{0, 0, static_cast<uint16_t>(aceSize)};
  std::memcpy(bytes + used, &ace, sizeof ace);
  std::memcpy(bytes + used + sizeof ace, &kGenericAll, 4);
  std::memcpy(bytes + used + sizeof ace + 4, sid, sidLength(sid));
  // Only the local copy is raised here; the entry becomes part of the list when the header is
  // copied back.
  ++header.aceCount;
  std::memcpy(acl, &header, sizeof header);
  return true;
}

// Stores the address alone, without copying the list: acl must stay alive for as long as the
// descriptor is read.
bool setSecurityDescriptorDacl(void* descriptor, void* acl) {
  if (!descriptor) return fail();
  Descriptor d;
  std::memcpy(&d, descriptor, sizeof d);
  d.daclPresent = 1;
  d.dacl = acl;
  std::memcpy(descriptor, &d, sizeof d);
  return true;
}

bool makeFirstAceContainerInherit(void* acl) {
  AclHeader header;
  std::memcpy(&header, acl, sizeof header);
  if (header.aceCount == 0) return fail();
  // Offset 8 + 1 is the flags byte of the first entry, and 2 is the container-inherit bit. The OR
  // keeps flags already set; grantsEveryone does not look at them.
  static_cast<uint8_t*>(acl)[sizeof(AclHeader) + 1] |= 2;
  return true;
}

// A descriptor without a list is no failure: the answer is true with *acl null.
bool getSecurityDescriptorDacl(void* descriptor, void** acl) {
  if (!descriptor || !acl) return fail();
  Descriptor d;
  std::memcpy(&d, descriptor, sizeof d);
  *acl = d.daclPresent ? d.dacl : nullptr;
  return true;
}

bool grantsEveryone(const void* descriptor) {
  if (!descriptor) return false;
  Descriptor d;
  std::memcpy(&d, descriptor, sizeof d);
  if (!d.daclPresent || !d.dacl) return false;
  const auto* bytes = static_cast<const uint8_t*>(d.dacl);
  AclHeader header;
  std::memcpy(&header, bytes, sizeof header);
  uint32_t at = sizeof(AclHeader);
  for (uint16_t i = 0; i < header.aceCount; ++i) {
    AceHeader ace;
    std::memcpy(&ace, bytes + at, sizeof ace);
    uint32_t mask;
    std::memcpy(&mask, bytes + at + sizeof ace, 4);
    // Only an allowing entry (type 0) with the generic-all bit counts. An entry that spells out
    // single rights instead does not match, and the walk goes on.
    if (ace.type == 0 && (mask & kGenericAll) &&
        std::memcmp(bytes + at + sizeof ace + 4, kEveryoneSid, sizeof kEveryoneSid) == 0)
      return true;
    at += ace.size;
  }
  return false;
}

bool setKernelObjectDacl(void* handle, void* descriptor) {
  // Kernel objects of this layer are named mutexes; their modes are set at creation.
  if (!handle) return fail();
  return true;
}

// Answers the code directly and leaves the last-error word alone, unlike the bool functions above.
int32_t setRegistryKeyDacl(void* key, void* acl) {
  // The registry store is one file whose mode already lets every local user in.
  return key ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace objstore::platform
