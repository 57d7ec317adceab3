// The product version written into the module file, where a host can read it without a
// fifth export: this marker, the version text, a zero byte.
#pragma once

#define OBJSTORE_VERSION_STAMP_MARKER "objstore module version "
