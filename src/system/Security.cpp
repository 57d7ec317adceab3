// Security and SecurityEveryone. All descriptor work is skipped on platforms that are not
// NT-based.
#include "system/Security.h"

#include <new>

#include "system/Exception.h"
#include "platform/SystemError.h"
#include "system/OsVersion.h"

namespace objstore {

namespace {
// Builds a descriptor whose access list grants Everyone full access, and applies such lists to
// kernel objects and registry keys. The base constructor takes the platform kind from OsVersion;
// when it is not NT, the descriptor pointer stays null and both apply methods return without
// effect. SecurityEveryone owns the SID and the list, and frees them in its destructor or, when
// building fails, in the constructor's handler.
const char kBuildFailed[] = "SecurityEveryone::SecurityEveryone() InitializeSecurityDescriptor failed";
}

// Raises the kept load failure when the version could not be read.
Security::Security() : attributes_{12, nullptr, 1}, isNt_(OsVersion::instance().isNt()) {}

Security::~Security() = default;

platform::SecurityAttributes* Security::attributes() { return &attributes_; }

void Security::doApplyKernelObject(void* handle) {
  if (!isNt_) return;
  if (!platform::setKernelObjectDacl(handle, attributes_.securityDescriptor)) {
    throw Win32Exception("Security::doApply() SetKernelObjectSecurity failed ", platform::lastError(), "Security", 102);
  }
}

void Security::doApplyRegistryKey(void* key) {
  if (!isNt_) return;
  void* acl = nullptr;
  // The registry call takes the bare list, so it is first fetched from the descriptor.
  if (!platform::getSecurityDescriptorDacl(attributes_.securityDescriptor, &acl)) {
    throw Win32Exception("Security::doApply() GetSecurityDescriptorDacl failed ", platform::lastError(), "Security", 66);
  }
  int32_t rc = platform::setRegistryKeyDacl(key, acl);
  // This call returns its error code directly, so lastError() is not consulted.
  if (rc != 0) throw Win32Exception("Security::doApply() SetSecurityInfo failed ", rc, "Security", 84);
}

SecurityEveryone::SecurityEveryone(bool inheritable) {
  if (!isNt_) return;
  try {
    if (!platform::initializeSecurityDescriptor(descriptor_)) {
      throw Win32Exception(kBuildFailed, platform::lastError(), "SecurityEveryone", 60);
    }
    setSecurityIdEveryone();
    if (!platform::isValidSid(everyone_)) {
      throw Win32Exception("SecurityEveryone::SecurityEveryone() IsValidSid failed", platform::lastError(),
                           "SecurityEveryone", 115);
    }
    // With a 12-byte SID the list is 28 bytes and the allocation 36.
    const uint32_t aclSize = 8 + platform::sidLength(everyone_) + 8;
    acl_ = new unsigned char[aclSize + 8];  // +8: room for the platform's own alignment
    if (!platform::initializeAcl(acl_, aclSize)) throw Win32Exception(kBuildFailed, platform::lastError(), "SecurityEveryone", 137);
    if (!platform::addAccessAllowedAceGenericAll(acl_, everyone_))
      throw Win32Exception(kBuildFailed, platform::lastError(), "SecurityEveryone", 143);
    if (!platform::setSecurityDescriptorDacl(descriptor_, acl_))
      throw Win32Exception(kBuildFailed, platform::lastError(), "SecurityEveryone", 149);
    // Must follow the adding of the entry, because it changes the first entry of the list.
    if (inheritable && !platform::makeFirstAceContainerInherit(acl_))
      throw Win32Exception(kBuildFailed, platform::lastError(), "SecurityEveryone", 92);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    platform::freeSid(everyone_);
    // Still null when the failure came before the allocation, which delete[] accepts.
    delete[] acl_;
    throw;
  }
  // Points into this object, so what attributes() answers is usable only while the object lives.
  attributes_.securityDescriptor = descriptor_;
}

SecurityEveryone::~SecurityEveryone() {
  platform::freeSid(everyone_);
  delete[] acl_;
}

void SecurityEveryone::setSecurityIdEveryone() {
  // Stored in the member at once, so that a later failure in the constructor can free it.
  everyone_ = platform::allocateEveryoneSid();
  if (!everyone_) {
    throw Win32Exception("SecurityEveryone::setSecurityIdEveryone() AllocateAndInitializeSid failed",
                         platform::lastError(), "SecurityEveryone", 79);
  }
}

}  // namespace objstore
