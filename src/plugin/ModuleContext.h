// ModuleContext: what the module builds at its first start and tears down at its last
// stop. It owns the raw-data prototype command.
#pragma once

namespace objstore {

class RawObjectStoreCommand;

class ModuleContext {
 public:
  // Builds, in order: the vendor localisation, the logger, the command manager, the packet
  // manager and the raw-data prototype, which it registers as "rawData".
  ModuleContext();
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;
  ~ModuleContext();

  RawObjectStoreCommand* prototype() const { return prototype_; }

 private:
  RawObjectStoreCommand* prototype_ = nullptr;
};

// Destroys the prototype, the packet manager, the command manager, the logger, the
// localisation and the context, in that order.
void tearDownModuleContext();

}  // namespace objstore
