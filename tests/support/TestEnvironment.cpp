// TestEnvironment and the child-role registry.
#include "support/TestEnvironment.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <system_error>

#include "platform/Environment.h"
#include "platform/ProcessInfo.h"
#include "support/ChildRole.h"

namespace objstore::test {

namespace {
const char* const kVariables[3] = {"OBJSTORE_REGISTRY", "ALLUSERSPROFILE", "OBJSTORE_SHM_DIR"};
std::atomic<unsigned> gSerial{0};

std::map<std::string, ChildMain>& roles() {
  static std::map<std::string, ChildMain> map;
  return map;
}
}  // namespace

TestEnvironment::TestEnvironment() {
  char stem[64];
  std::snprintf(stem, sizeof stem, "objstore-test-%u-%u", platform::currentProcessId(), gSerial++);
  root_ = std::filesystem::temp_directory_path() / stem;
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(allUsers());
  std::filesystem::create_directories(registryStore().parent_path());
  std::filesystem::create_directories(root_ / "shm");
  const std::string values[3] = {registryStore().string(), allUsers().string(), (root_ / "shm").string()};
  for (int i = 0; i < 3; ++i) {
    had_[i] = platform::getEnvironmentVariable(kVariables[i], saved_[i]);
    platform::setEnvironmentVariable(kVariables[i], values[i].c_str());
  }
}

TestEnvironment::~TestEnvironment() {
  for (int i = 0; i < 3; ++i) platform::setEnvironmentVariable(kVariables[i], had_[i] ? saved_[i].c_str() : nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TestEnvironment::uniqueName(const std::string& stem) const {
  return stem + "_" + root_.filename().string();
}

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildMain main) { roles()[name] = main; }

platform::ChildProcess startChild(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--child=" + role};
  all.insert(all.end(), args.begin(), args.end());
  platform::ChildProcess child;
  child.start(platform::currentExecutablePath(), all);
  return child;
}

int runChildRoleIfAsked(int argc, char** argv) {
  if (argc < 2) return -1;
  std::string first = argv[1];
  const std::string prefix = "--child=";
  if (first.compare(0, prefix.size(), prefix) != 0) return -1;
  auto it = roles().find(first.substr(prefix.size()));
  if (it == roles().end()) {
    std::fprintf(stderr, "unknown child role %s\n", first.c_str());
    return 99;
  }
  return it->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace objstore::test
