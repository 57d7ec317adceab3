// Settings.
#include "config/Settings.h"

#include <fstream>

#include "config/AsciiCase.h"
#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/ModuleFile.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"

namespace objstore {

namespace {

// Binds the general settings store to the vendor's registry tree and answers product questions
// from it. Localize supplies every path and must outlive the object, which holds it by reference.
// Whether the Local key is writable is tested at construction and remembered until
// refreshLocalKeyExists asks again. Removal works from the family's own key outwards to the
// vendor's tree, and transport lookup tries the registry before the system directory.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

Settings::Settings() : Settings(Localize::getInstance()) {}

Settings::Settings(Localize& localize)
    : BasicSettings64(localize.productKeyPath(), localize.localId(), platform::localMachineKey()), localize_(localize) {
  // Asked in the body because openLocalKey reads localize_, which is bound only after the base
  // class is built.
  localKeyExists_ = openLocalKey();
}

Settings::~Settings() = default;

// Access 31 includes setting values: the Local key counts only when the user may write it.
// Asked by every logging gate, and usually missing: answered without raising.
bool Settings::openLocalKey() { return localKeyWritable(localize_); }

bool Settings::localKeyWritable(const Localize& localize) {
  return RegistryKey64::tryOpen(localize.registryPath(kLocal), platform::localMachineKey(),
                                RegistryKey64::kWriteAccess) == platform::kErrorSuccess;
}

std::string& Settings::scopePath(std::string& path, int32_t scope) {
  path = localize_.registryPath(scope);
  return path;
}

bool Settings::localKeyExists() { return localKeyExists_; }

int32_t Settings::refreshLocalKeyExists() {
  localKeyExists_ = openLocalKey();
  return localKeyExists_ ? platform::kErrorSuccess : platform::kErrorInternalError;
}

bool Settings::isTarn(const ModuleIdentity& module) { return localize_.isTarn(module); }

bool Settings::isInbox() {
  uint32_t inbox = 0;
  return getDword("Settings\\", "Inbox", inbox, kLocal) && inbox != 0;
}

bool Settings::removeLocalSettings() {
  try {
    uint32_t deleteStore = 1;
    {
      // The switch lives under the Local key, so it must be read before that key is deleted. The
      // block ends this object before the deletion starts, and a missing switch counts as 1.
      Settings fresh(localize_);
      if (!fresh.getDword("Settings\\", "DeleteStoreOnUninstall", deleteStore, kLocal)) deleteStore = 1;
    }
    const std::string product = localize_.productKeyPath();
    deleteTree(localize_.registryPath(kLocal));
    // Asked only after this family's own key is gone, since it would otherwise be among the
    // children itself.
    if (!childrenOf(product + "Local\\", 100).empty()) return false;  // other families remain
    deleteTree(product + "Shared\\" + "Ip1\\Settings\\");
    // Any nonzero switch removes the vendor's tree outright. With 0, a single value name in either
    // store keeps the tree, and the method still returns true.
    bool removeVendor = deleteStore != 0;
    if (!removeVendor) {
      std::list<std::string> printers, scanners;
      for (auto* store : {&printers, &scanners}) {
        const char* name = store == &printers ? "PrinterStore" : "ScannerStore";
        try {
          RegistryKey64 key(product + "Shared\\" + name, false, hive_, RegistryKey64::kReadAccess);
          key.getValueNames(*store);
        } catch (const Win32Exception& e) {
          if (e.code() != platform::kErrorFileNotFound) throw;  // a missing store is an empty one
        }
      }
      removeVendor = printers.empty() && scanners.empty();
    }
    if (removeVendor) deleteTree(localize_.vendorKeyPath());
    return true;
  } catch (const Win32Exception& e) {
    // The exception stops here; its code reaches the caller as the last error beside the false
    // result.
    platform::setLastError(e.code());
    return false;
  }
}

int32_t Settings::networkTransport(std::string& transport) {
  std::list<std::string> listed;
  // A missing transport list is an ordinary case, so the last error from before the query is put
  // back when the listing fails.
  const int32_t savedError = platform::lastError();
  if (!listValueNames("Transports\\Network", listed, kLocal)) platform::setLastError(savedError);
  // The table is the outer loop so that its order decides, not the registry's: with NetLink listed
  // before NetLink2, the answer is still NetLink2.
  for (const TransportGeneration& generation : kTransportGenerations) {
    for (const std::string& name : listed) {
      if (equalsIgnoringAsciiCase(name, generation.name)) {
        // The caller gets the table's spelling, whatever case the registry value uses.
        transport = generation.name;
        return platform::kErrorSuccess;
      }
    }
  }
  const std::string directory = platform::systemDirectory();
  if (!directory.empty()) {
    const std::string id = localize_.localId();
    for (const TransportGeneration& generation : kTransportGenerations) {
      // For the id vlk on Windows the first candidate is vlknlk2.dll in the system directory, then
      // vlknlnk.dll.
      const std::string library = directory + "\\" + id + generation.library + platform::moduleFileExtension();
      // Opening the file only tests that it is there and readable; the library is not loaded.
      std::ifstream probe(platform::nativePath(library), std::ios::binary);
      if (probe.is_open()) {
        transport = generation.name;
        return platform::kErrorSuccess;
      }
    }
  }
  // transport is left as the caller passed it when neither search finds a generation.
  return platform::kErrorNotFound;
}

int32_t Settings::supportedDevices(std::list<std::string>& names, const std::string& prefix) {
  const std::string sub = "Runtime\\SupportedDevices\\";
  std::list<std::string> listed;
  if (!listValueNames(sub, listed, kLocal)) return platform::kErrorNotFound;
  const std::string lowPrefix = lowered(prefix);
  for (const std::string& name : listed) {
    uint32_t enabled = 0;
    if (!getDword(sub, name, enabled, kLocal) || enabled == 0) continue;
    // A name shorter than the prefix compares unequal and is skipped, while an empty prefix lets
    // every enabled name through whole.
    if (lowered(name).compare(0, lowPrefix.size(), lowPrefix) != 0) continue;
    // Prefix VOR turns Vorlent 12 into lent 12, keeping the name's own case. Adding at the front
    // reverses the listing: A then B comes out as B, A, ahead of what names already held.
    names.push_front(name.substr(prefix.size() < name.size() ? prefix.size() : name.size()));
  }
  return platform::kErrorSuccess;
}

}  // namespace objstore
