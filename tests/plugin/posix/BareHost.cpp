// A host that links nothing of ours: loads the module file by path, starts it, asks both
// getters, stops it, and tells whether SQLite came into the process. argv[2] "service": the
// registry is a service (none listens: the calls fail, the module starts all the same);
// "private": a private store in a directory of its own. Exit 0 when SQLite is mapped
// exactly when a private store is named, else 1 (2: the module misbehaved).
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool mapped(const char* name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool privateStore = std::strcmp(argv[2], "private") == 0;
  char pattern[] = "/tmp/objstore-barehost-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const std::filesystem::path dir = pattern;
  std::filesystem::create_directories(dir / "allusers");
  std::filesystem::create_directories(dir / "registry");
  std::filesystem::permissions(dir / "registry", std::filesystem::perms::owner_all);
  setenv("ALLUSERSPROFILE", (dir / "allusers").c_str(), 1);
  setenv("OBJSTORE_SHM_DIR", (dir / "allusers").c_str(), 1);
  setenv("OBJSTORE_REGISTRY_SOCKET", (dir / "none.sock").c_str(), 1);
  if (privateStore) setenv("OBJSTORE_REGISTRY", (dir / "registry" / "store.db").c_str(), 1);
  else unsetenv("OBJSTORE_REGISTRY");
  int result = 2;
  if (void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    auto start = reinterpret_cast<int (*)()>(dlsym(module, "InterpreterInitialize"));
    auto stop = reinterpret_cast<int (*)()>(dlsym(module, "InterpreterUninitialize"));
    auto commands = reinterpret_cast<void* (*)()>(dlsym(module, "GetCommandManager"));
    auto packets = reinterpret_cast<void* (*)()>(dlsym(module, "GetPacketManager"));
    if (start && stop && commands && packets && start() == 0 && commands() && packets()) {
      const bool sqlite = mapped("libsqlite3");
      std::printf("SQLite %s\n", sqlite ? "mapped" : "not mapped");
      result = sqlite == privateStore ? 0 : 1;
      if (stop() != 0) result = 2;
    }
    dlclose(module);
  } else {
    std::fprintf(stderr, "%s\n", dlerror());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
