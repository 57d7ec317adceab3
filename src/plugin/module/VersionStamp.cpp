// The module's version stamp. Nothing in the module reads it: kept by the compiler and the
// linker for the hosts that look for it in the file (objstore-host --version).
#include "plugin/module/VersionStamp.h"

namespace {

[[gnu::used]] const char kVersionStamp[] = OBJSTORE_VERSION_STAMP_MARKER OBJSTORE_VERSION;

}  // namespace
