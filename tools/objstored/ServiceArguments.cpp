// objstored's switches.
#include "ServiceArguments.h"

#include <cstdlib>

#include "platform/SystemPaths.h"
#include "platform/posix/registry/RegistryService.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::objstored {

// Turns the words after the program's name into one ServiceArguments. The defaults go in first and
// the switches then overwrite them, so the last of a repeated switch wins; the first mistake is
// left in error and ends the reading.
const char kServiceUsage[] =
    "Usage: objstored [--foreground] [--socket PATH] [--store PATH] [--locks DIR]\n"
    "  or:  objstored --check-store PATH\n"
    "  or:  objstored --help\n"
    "  or:  objstored --version\n";

ServiceArguments parseServiceArguments(const std::vector<std::string>& args) {
  ServiceArguments a;
  a.socket = platform::posix::registrySocketPath();
  a.store = platform::posix::RegistryStore::defaultPath();
  const char* shm = std::getenv("OBJSTORE_SHM_DIR");
  a.locks = shm && *shm ? std::string(shm) : platform::allUsersDirectory() + "/locks";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next word as the switch's value and moves i past it, so "--socket /a" uses up two
    // words. A missing or empty word sets error and leaves the default in place.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        a.error = arg + " needs a value";
        return;
      }
      *out = args[++i];
    };
    if (arg == "--foreground") continue;  // it never daemonises; accepted for the units
    if (arg == "--socket") value(&a.socket);
    else if (arg == "--store") value(&a.store);
    else if (arg == "--locks") value(&a.locks);
    else if (arg == "--check-store") value(&a.checkStore);
    else if (arg == "--help" || arg == "-h") a.help = true;
    else if (arg == "--version") a.version = true;
    else a.error = "unknown argument " + arg;
    if (!a.error.empty()) break;
  }
  return a;
}

}  // namespace objstore::objstored
