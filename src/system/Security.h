// Security descriptors for objects the system creates: SecurityEveryone grants the
// well-known Everyone group full access, optionally inherited by registry sub-keys.
#pragma once

#include "platform/SecurityAttributes.h"
#include "platform/SecurityDescriptor.h"

namespace objstore {

class Security {
 public:
  Security();
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  virtual ~Security() = 0;

  virtual platform::SecurityAttributes* attributes();
  // Applies the descriptor's access list to a kernel object.
  virtual void doApplyKernelObject(void* handle);
  // Applies the descriptor's access list to a registry key.
  virtual void doApplyRegistryKey(void* key);

 protected:
  platform::SecurityAttributes attributes_;
  bool isNt_;
};

class SecurityEveryone : public Security {
 public:
  explicit SecurityEveryone(bool inheritable);
  ~SecurityEveryone() override;

 private:
  void setSecurityIdEveryone();

  alignas(8) unsigned char descriptor_[platform::kSecurityDescriptorSize] = {};
  unsigned char* acl_ = nullptr;
  void* everyone_ = nullptr;
};

}  // namespace objstore
