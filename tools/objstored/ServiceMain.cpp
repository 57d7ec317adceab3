// objstored: the machine's registry service. It alone opens the machine-wide store; hosts
// and tools reach it over a Unix socket. Diagnostics go to standard error (the journal).
#include <csignal>
#include <cstdio>
#include <iostream>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "GenerationPage.h"
#include "Listener.h"
#include "LockFiles.h"
#include "Server.h"
#include "ServiceArguments.h"
#include "platform/posix/registry/RegistryStore.h"

namespace {

using namespace objstore;

const char kDescription[] =
    "Serve the machine's registry store to every local user's hosts and tools over a Unix\n"
    "socket, applying who may change which key by the caller's uid and per-uid limits,\n"
    "and serving every user's requests in fair turns.\n"
    "\n"
    "  --foreground        accepted; the service never daemonises\n"
    "  --socket PATH       listen at PATH, mode 0666 (default: OBJSTORE_REGISTRY_SOCKET,\n"
    "                      else /run/objstore/registry.sock); under socket activation\n"
    "                      (LISTEN_PID, LISTEN_FDS=1) the passed socket is served instead;\n"
    "                      its directory is made, mode 0755, when missing and this user may\n"
    "  --store PATH        the store (default: /var/lib/objstore/registry/objstore.db);\n"
    "                      it and its directory must be this user's alone\n"
    "  --locks DIR         where lock files are made on request (default: OBJSTORE_SHM_DIR,\n"
    "                      else /var/lib/objstore/locks); made, mode 0755, when missing\n"
    "                      and this user may\n"
    "  --check-store PATH  exit 0 when PATH is a sound store (integrity check, ours), 1 with\n"
    "                      the reason otherwise; reads PATH only (no journal is rolled back)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Serves until SIGTERM or SIGINT.\n";

// Returns the exit code, so that main can report and leave in one statement.
int fail(const std::string& why) {
  std::cerr << "objstored: " << why << "\n";
  return 1;
}

constexpr rlim_t kOwnDescriptors = 64;  // the store's, the page's, the listener's, and room to spare

// Room for every connection the service admits besides its own descriptors: the soft limit
// is raised to the hard one first; fewer connections where even that is less, so that the
// store never runs out.
size_t connectionLimit(size_t wanted) {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // refused under a filter: the unit sets both
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted + kOwnDescriptors) return wanted;
  return limit.rlim_cur > kOwnDescriptors ? static_cast<size_t>(limit.rlim_cur - kOwnDescriptors) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const objstored::ServiceArguments args =
      objstored::parseServiceArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!args.error.empty()) {
    std::cerr << "objstored: " << args.error << "\n" << objstored::kServiceUsage;
    return 2;
  }
  if (args.help) {
    std::cout << objstored::kServiceUsage << "\n" << kDescription;
    return 0;
  }
  if (args.version) {
    std::cout << "objstored " << OBJSTORE_VERSION << "\n";
    return 0;
  }
  if (!args.checkStore.empty()) {
    std::string reason;
    if (platform::posix::RegistryStore::checkStore(args.checkStore, &reason) != 0) return fail(reason);
    return 0;
  }

  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return fail("cannot block SIGTERM");
  const int stopFd = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stopFd < 0) return fail("signalfd failed");
  objstored::ServerLimits limits;
  limits.connections = connectionLimit(limits.connections);

  std::string why;
  int listenFd = objstored::activatedSocket(&why);
  if (listenFd < 0 && !why.empty()) return fail(why);
  const bool activated = listenFd >= 0;

  int32_t error = 0;
  std::shared_ptr<platform::posix::RegistryStore> store = platform::posix::RegistryStore::openFile(args.store, &error, &why, /*soleUser*/ true);
  if (!store) return fail("cannot open the store: " + (why.empty() ? args.store : why) + " (code " + std::to_string(error) + ")");
  store->setLimits(platform::posix::StoreLimits());
  for (const std::string& note : store->openNotes()) std::cerr << "objstored: " << note << "\n";

  objstored::GenerationPage page;
  if (!page.create(&why)) return fail("generation page: " + why);
  objstored::LockFiles locks;
  // A lock directory of its own the service makes where it may (a set-up by hand); the
  // package makes the machine's.
  if (::mkdir(args.locks.c_str(), 0755) == 0) std::cerr << "objstored: made the lock directory " << args.locks << "\n";
  if (!locks.open(args.locks, &why))
    std::cerr << "objstored: no lock files will be made, so no host can take the log's mutex: " << why
              << ": make the lock directory for this user, mode 0755 (install -d -m 0755 " << args.locks
              << ", as root with -o and the service's user for the machine's)\n";

  if (!activated) {
    listenFd = objstored::bindSocket(args.socket, &why);
    if (listenFd < 0) return fail(why);
  }
  objstored::Server server(*store, page, locks, listenFd, limits);
  const int code = server.run(stopFd);
  page.markDead();
  if (!activated) ::unlink(args.socket.c_str());
  return code;
}
