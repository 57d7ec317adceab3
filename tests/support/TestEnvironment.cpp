// TestEnvironment and the child-role registry.
#include "support/TestEnvironment.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>

#include "platform/Environment.h"
#include "platform/ProcessInfo.h"
#include "support/ChildRole.h"
#include "support/TestService.h"

namespace objstore::test {

namespace {
// Gives a test its own directory tree, points the environment variables at it and undoes both at
// the end; it also lets the test executable start itself again in a named role. Construction
// creates the directories, saves and replaces the variables, then starts the service if one is
// wanted, and destruction goes the other way. The position in this array links each name to
// values, saved_ and had_, so their order must stay the same; index 0 is the one left unset in
// service mode.
const char* const kVariableNames[] = {"OBJSTORE_REGISTRY", "ALLUSERSPROFILE", "OBJSTORE_SHM_DIR",
                                     "OBJSTORE_REGISTRY_SOCKET"};
// Tells environments of one process apart; the process id tells processes apart.
std::atomic<unsigned> gSerial{0};

// A function static, because roles register from static constructors in other source files, whose
// order is not fixed; the first caller builds the map.
std::map<std::string, ChildMain>& roles() {
  static std::map<std::string, ChildMain> map;
  return map;
}
}  // namespace

TestEnvironment::TestEnvironment() {
  static_assert(sizeof kVariableNames / sizeof kVariableNames[0] == kVariables);
  char stem[64];
  std::snprintf(stem, sizeof stem, "objstore-test-%u-%u", platform::currentProcessId(), gSerial++);
  root_ = std::filesystem::temp_directory_path() / stem;
  // A process that died may have left a directory under the same process id and serial.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(allUsers());
  std::filesystem::create_directories(registryStore().parent_path());
  std::filesystem::create_directories(lockDirectory());
  const bool service = serviceBackend();
  if (service) {
    // The service's own directory, as the package makes it: its owner's alone.
    std::filesystem::create_directories(serviceStore().parent_path());
    std::filesystem::permissions(serviceStore().parent_path(), std::filesystem::perms::owner_all);
  }
  const std::string values[kVariables] = {registryStore().string(), allUsers().string(), lockDirectory().string(),
                                          registrySocket().string()};
  for (int i = 0; i < kVariables; ++i) {
    // The old value has to be read before it is replaced; had_ keeps an unset variable distinct
    // from an empty one.
    had_[i] = platform::getEnvironmentVariable(kVariableNames[i], saved_[i]);
    // In service mode no direct store is named: the registry calls reach the service.
    platform::setEnvironmentVariable(kVariableNames[i], service && i == 0 ? nullptr : values[i].c_str());
  }
  // Started last, because it needs the directories above and inherits the environment as just set.
  if (service) {
    service_ = std::make_unique<TestService>(registrySocket().string(), serviceStore().string(),
                                             lockDirectory().string());
    if (!service_->error().empty()) {
      std::fprintf(stderr, "TestEnvironment: %s\n", service_->error().c_str());
      std::abort();
    }
  }
}

TestEnvironment::~TestEnvironment() {
  // The service must end before its socket and store are removed with the directory.
  service_.reset();
  for (int i = 0; i < kVariables; ++i)
    platform::setEnvironmentVariable(kVariableNames[i], had_[i] ? saved_[i].c_str() : nullptr);
  std::error_code ec;
  // The error_code form reports a failed removal instead of throwing out of a destructor.
  std::filesystem::remove_all(root_, ec);
}

bool TestEnvironment::usesService() const { return service_ != nullptr; }

int TestEnvironment::servicePid() const { return service_ ? service_->pid() : -1; }

std::filesystem::path TestEnvironment::storeInUse() const { return usesService() ? serviceStore() : registryStore(); }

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

// The caller goes on to the tests on any negative result, so a role must return 0 or more.
int runChildRoleIfAsked(int argc, char** argv) {
  if (argc < 2) return -1;
  std::string first = argv[1];
  const std::string prefix = "--child=";
  if (first.compare(0, prefix.size(), prefix) != 0) return -1;
  auto it = roles().find(first.substr(prefix.size()));
  if (it == roles().end()) {
    std::fprintf(stderr, "unknown child role %s\n", first.c_str());
    // An unknown role must not answer -1, or the child would run the whole test suite.
    return 99;
  }
  return it->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace objstore::test
