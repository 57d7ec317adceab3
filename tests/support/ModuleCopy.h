// A copy of the built module file where a test wants one (a name or a vendor of its own),
// with what the build puts beside the module and the module loads from there: natively
// the private store's library (<module>-store.so), which a host naming a private store needs.
#pragma once

#include <filesystem>
#include <string>

namespace objstore::test {

inline void copyModuleFile(const std::filesystem::path& built, const std::filesystem::path& copy) {
  namespace fs = std::filesystem;
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
  const fs::path store = built.parent_path() / (built.stem().string() + "-store" + built.extension().string());
  if (fs::exists(store))
    fs::copy_file(store, copy.parent_path() / store.filename(), fs::copy_options::overwrite_existing);
}

}  // namespace objstore::test
