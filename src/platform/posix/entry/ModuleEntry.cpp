// POSIX backend: what the module needs when it is loaded: its own handle, which the vendor
// localisation is created for.
#include "platform/ModuleFile.h"
#include "plugin/Singletons.h"

namespace {

__attribute__((constructor)) void attachModule() { objstore::setModuleHandle(objstore::platform::currentModule()); }

}  // namespace
