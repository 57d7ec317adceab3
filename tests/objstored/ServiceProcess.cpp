// Starting and stopping the service under test.
#include "ServiceProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "RawClient.h"

namespace objstore::test {

namespace fs = std::filesystem;

namespace {

// The children of this test process, for the watchdog.
std::mutex gChildrenLock;
// A pid is listed from its fork until it has been reaped; the watchdog kills whatever is listed
// when time runs out.
std::set<pid_t> gChildren;

void track(pid_t pid, bool add) {
  std::lock_guard<std::mutex> lock(gChildrenLock);
  if (add) gChildren.insert(pid);
  else gChildren.erase(pid);
}

// argv is filled before the fork, since the watchdog's thread may be running and the child of a
// threaded process should keep to async-signal-safe calls until exec. A failed exec shows as exit
// code 127.
pid_t spawn(const std::vector<std::string>& args, const std::string& log, unsigned maxFiles = 0) {
  std::vector<char*> argv{const_cast<char*>(OBJSTORED)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (maxFiles) {
      const rlimit limit{maxFiles, maxFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Appending keeps the output of earlier runs when a test restarts the service.
    const int out = log.empty() ? ::open("/dev/null", O_WRONLY) : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(OBJSTORED, argv.data());
    ::_exit(127);
  }
  if (pid > 0) track(pid, true);
  return pid;
}

}  // namespace

void trackChild(pid_t pid, bool running) { track(pid, running); }

// Modes are set explicitly because the umask cuts those of new directories.
ServiceProcess::ServiceProcess(const fs::path& dir) {
  fs::create_directories(dir / "store");
  fs::permissions(dir / "store", fs::perms(0700));
  fs::create_directories(dir / "locks");
  fs::permissions(dir / "locks", fs::perms(0755));
  socket_ = (dir / "registry.sock").string();
  store_ = (dir / "store" / "objstore.db").string();
  locks_ = (dir / "locks").string();
  log_ = (dir / "objstored.log").string();
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) stop(SIGKILL);
}

// Polls for up to 10 s. After a timeout pid_ stays set, so stop() or the destructor can still end
// the process. A running service has to be stopped first, as the new pid overwrites the old one.
bool ServiceProcess::start(unsigned maxFiles) {
  pid_ = spawn({"--foreground", "--socket", socket_, "--store", store_, "--locks", locks_}, log_, maxFiles);
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The child has ended and this call reaped it; clearing pid_ keeps stop() from signalling a
    // number the kernel may reuse.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      track(pid_, false);
      pid_ = -1;
      return false;
    }
    RawClient probe(socket_);
    // Connecting only shows that the socket listens; the Hello shows that the service answers.
    if (probe.connected() && probe.hello()) return true;
    ::usleep(5000);
  }
  return false;
}

// The wait has no limit of its own, so sig must be one that ends the service.
int ServiceProcess::stop(int sig) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  track(pid_, false);
  pid_ = -1;
  return status;
}

std::string ServiceProcess::log() const {
  std::ifstream in(log_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stol skips the blanks and stops at the unit: "VmRSS:   1234 kB" gives 1234.
long statusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

int runService(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args, "");
  if (pid < 0) return -1;
  int status = 0;
  // One that should have ended and serves instead is stopped after a while.
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) != pid; ++waited) {
    if (waited == 2000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(10000);
  }
  track(pid, false);
  // A process killed above did not exit by itself, so it gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Watchdog::Watchdog(int seconds) {
  // The poll sees a hang-up only once every copy of the write end is closed, so the service must
  // not carry one through exec.
  if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
  const int readEnd = pipe_[0];
  thread_ = std::thread([readEnd, seconds] {
    pollfd pfd{readEnd, POLLIN, 0};
    if (::poll(&pfd, 1, seconds * 1000) > 0) return;
    std::fprintf(stderr, "watchdog: the test hung for %d s; killing it and its children\n", seconds);
    std::fflush(stderr);
    {
      std::lock_guard<std::mutex> lock(gChildrenLock);
      for (pid_t child : gChildren) ::kill(child, SIGKILL);
    }
    ::_exit(3);  // what is left dies of its parent-death signal
  });
}

// Closing the write end wakes the poll, which lets the join return; the read end goes last because
// the thread polls it.
Watchdog::~Watchdog() {
  if (pipe_[1] >= 0) ::close(pipe_[1]);
  if (thread_.joinable()) thread_.join();
  if (pipe_[0] >= 0) ::close(pipe_[0]);
}

// fn should answer 0 to 125: 126 marks a failed change of user, and the mask turns 128 into 0.
int asUser(uid_t uid, const std::function<int()>& fn, int seconds) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Groups and gid go first: after setuid the process no longer has the right to change them.
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    ::_exit(fn() & 0x7F);
  }
  track(pid, true);
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      track(pid, false);
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
      return WEXITSTATUS(status);
    }
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  track(pid, false);
  return -1;
}

}  // namespace objstore::test
