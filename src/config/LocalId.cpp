// The local id.
#include "config/LocalId.h"

namespace objstore {

namespace {
constexpr size_t kMaxLocalId = 255;
constexpr size_t kComponentLength = 4;  // the component name between prefix and extension
}  // namespace

size_t fileNameOffset(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  // A path ending in a separator gives its own length, which substr still accepts as an empty
  // name.
  return cut == std::string::npos ? 0 : cut + 1;
}

std::string localIdFromFileName(const std::string& path) {
  std::string base = path.substr(fileNameOffset(path));
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.erase(dot);
  // A shorter name would make the unsigned subtraction below wrap around; exactly four characters
  // also give an empty id.
  if (base.size() < kComponentLength) return std::string();
  base.erase(base.size() - kComponentLength);
  if (base.size() > kMaxLocalId) base.resize(kMaxLocalId);
  return base;
}

// The extension is cut off again, and keeps a dot inside the module name from being taken for one.
std::string defaultModuleLocalId() { return localIdFromFileName(std::string(OBJSTORE_MODULE_NAME) + ".so"); }

bool GetLocalId(const ModuleIdentity& module, std::string& id) {
  std::string path;
  if (!module.fileName(path)) return false;
  // The id may be empty and the answer still true.
  id = localIdFromFileName(path);
  return true;
}

}  // namespace objstore
