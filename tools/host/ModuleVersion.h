// The version stamp of a module file, read from the file's bytes: the module has no export
// that answers it.
#pragma once

#include <string>

namespace objstore::host {

// The version text after the stamp's marker in the file at path; empty when the file cannot
// be read or holds no stamp.
std::string moduleVersion(const std::string& path);

}  // namespace objstore::host
