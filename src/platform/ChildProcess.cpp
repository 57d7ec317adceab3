// ChildProcess: what both backends share. A child that is still running when its object
// goes is waited for, so that no process is left behind unreaped.
#include "platform/ChildProcess.h"

namespace objstore::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (handle_) wait();
    handle_ = other.handle_;
    other.handle_ = 0;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (handle_) wait();
}

}  // namespace objstore::platform
