// Starting, waiting for and killing child processes: multi-process tests re-run their own
// executable as the child, and tools start helpers with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace objstore::platform {

// The full path of the running executable.
std::string currentExecutablePath();

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // Starts program with arguments (argv[0] is program itself); false with the last error.
  bool start(const std::string& program, const std::vector<std::string>& arguments);
  // Waits for the end and answers the exit code; -1 when the child could not be waited for.
  int wait();
  // Ends the child at once, without letting it clean up (SIGKILL / TerminateProcess).
  void kill();
  bool running() const { return handle_ != 0; }

 private:
  intptr_t handle_ = 0;  // pid on POSIX, process handle on Windows
};

}  // namespace objstore::platform
