// objstored started by a test as its child, on a private socket, store and lock directory
// below a directory the test owns; killed when the object goes (and, through the parent's
// death signal, when the test process dies). A watchdog kills it, and the test, when the
// test hangs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace objstore::test {

class ServiceProcess {
 public:
  // dir: an existing directory of the test's; the store goes in dir/store (0700).
  explicit ServiceProcess(const std::filesystem::path& dir);
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess();

  // Starts the service and waits until it answers on its socket; false when it does not.
  // maxFiles: a hard limit on its descriptors (0: as inherited).
  bool start(unsigned maxFiles = 0);
  // Sends sig and waits for the process; answers its wait status.
  int stop(int sig);
  pid_t pid() const { return pid_; }

  const std::string& socket() const { return socket_; }
  const std::string& store() const { return store_; }
  const std::string& locks() const { return locks_; }
  std::string log() const;

 private:
  std::string socket_, store_, locks_, log_;
  pid_t pid_ = -1;
};

// A field of /proc/<pid>/status in KiB (VmRSS: resident now; VmHWM: at the peak), or -1.
long statusKib(pid_t pid, const std::string& field);

// Runs the service program with args (as --check-store) and answers its exit code; -1 when
// it has not ended within 20 s (it is killed then).
int runService(const std::vector<std::string>& args);

// Ends the test when it is still running after seconds (until the watchdog goes): its
// children (the service, forked clients) are killed first.
class Watchdog {
 public:
  explicit Watchdog(int seconds);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

// Also for the watchdog: a forked child of the test's own making.
void trackChild(pid_t pid, bool running);

// Runs fn in a forked child that has become uid (and gid) and answers its exit code, or -1
// when it could not become that user or did not end within seconds (it is killed then).
int asUser(uid_t uid, const std::function<int()>& fn, int seconds = 60);

}  // namespace objstore::test
