// Socket activation without libsystemd, and binding by hand.
#include "Listener.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace objstore::objstored {

namespace {

// Hands the service a non-blocking, listening Unix stream socket in one of two ways:
// activatedSocket takes over the descriptor the environment announces, and bindSocket makes one at
// a path. Both return -1 on failure with the reason in *why; an empty reason from activatedSocket
// means there was nothing to take over. bindSocket keeps a fixed order: the directory is made and
// checked before the name in it is examined, and a stale name is gone before bind.
constexpr int kActivatedFd = 3;  // SD_LISTEN_FDS_START
constexpr int kBacklog = SOMAXCONN;  // a thousand processes may connect at once

bool address(const std::string& path, sockaddr_un* addr, std::string* why) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must leave room for its NUL: with a sun_path of 108 bytes, as on Linux, 107 bytes
  // pass and 108 are refused.
  if (path.empty() || path.size() >= sizeof addr->sun_path) {
    *why = path + ": not a usable socket path (empty or too long)";
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool nonBlocking(int fd) {
  // The status flags are read first so that adding O_NONBLOCK keeps the others. Close-on-exec is a
  // descriptor flag with a call of its own; a descriptor that came in through exec cannot have had
  // it set.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

int activatedSocket(std::string* why) {
  why->clear();
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  const bool ours = pid && fds && std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid());
  const bool one = fds && std::strcmp(fds, "1") == 0;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!ours) return -1;
  if (!one) {
    *why = std::string("socket activation passed ") + fds + " sockets; exactly one is served";
    return -1;
  }
  int type = 0, listening = 0, family = 0;
  socklen_t size = sizeof type;
  sockaddr_storage addr {};
  socklen_t addrSize = sizeof addr;
  // getsockopt overwrites size with the length it wrote, so size is set again before the second
  // call.
  if (::getsockopt(kActivatedFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      (size = sizeof listening, ::getsockopt(kActivatedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size)) != 0 ||
      ::getsockname(kActivatedFd, reinterpret_cast<sockaddr*>(&addr), &addrSize) != 0) {
    *why = std::string("the activated descriptor is not a socket: ") + std::strerror(errno);
    return -1;
  }
  family = addr.ss_family;
  if (type != SOCK_STREAM || !listening || family != AF_UNIX) {
    *why = "the activated descriptor is not a listening Unix stream socket";
    return -1;
  }
  if (!nonBlocking(kActivatedFd)) {
    *why = std::string("the activated socket: ") + std::strerror(errno);
    return -1;
  }
  return kActivatedFd;
}

int bindSocket(const std::string& path, std::string* why) {
  sockaddr_un addr {};
  if (!address(path, &addr, why)) return -1;
  // The socket's directory: made when missing and this user may (a directory of its own);
  // else what root does once, as objstored.socket does under systemd.
  const size_t slash = path.rfind('/');
  // "/run/a/b.sock" gives "/run/a", "/b.sock" gives "/", and a bare "b.sock" gives ".".
  const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
  const passwd* user = ::getpwuid(::geteuid());
  const std::string name = user ? user->pw_name : std::to_string(::geteuid());
  const std::string makeIt = "as root, make it for this user (" + name + "): install -d -o " + name + " -m 0755 " + dir +
                             " (under systemd, objstored.socket holds the socket instead)";
  // One level is made; a missing parent fails here with ENOENT. A directory already there keeps
  // its owner and mode, which the checks below judge.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make the socket's directory " + dir + ": " + std::strerror(errno) + ": " + makeIt;
    return -1;
  }
  struct stat st {};
  // Where another user may rename names, the socket could be swapped under every client.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_ISVTX)) {
    // A sticky directory (mode 1777, say) skips both checks: in it a name can be renamed or
    // removed only by the name's owner, the directory's owner or root.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      *why = "the socket's directory " + dir + " is refused: others may write it (mode " + mode + "): chmod go-w " + dir;
      return -1;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      *why = "the socket's directory " + dir + " is refused: it is another user's (uid " + std::to_string(st.st_uid) +
             "): give a socket in a directory of this user's";
      return -1;
    }
  }
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      *why = path + ": something else is there (not a socket of this user's); refused";
      return -1;
    }
    // Ours: stale unless a service still answers on it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file outlives its process, and connecting to one without a listener gives
    // ECONNREFUSED. That is the one result taken as stale; other errors, a failed probe socket
    // included, leave the name alone.
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int err = errno;
    if (probe >= 0) ::close(probe);
    if (live || err != ECONNREFUSED) {
      *why = path + ": a service is listening there already";
      return -1;
    }
    // bind fails with EADDRINUSE on an existing name, even a stale one.
    if (::unlink(path.c_str()) != 0) {
      *why = path + ": " + std::strerror(errno);
      return -1;
    }
  } else if (errno != ENOENT) {
    *why = path + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Every local user connects; the service tells them apart by SO_PEERCRED.
  const mode_t old = ::umask(0111);
  // A socket file is created with mode 0777 less the umask, so 0111 leaves 0666. The umask belongs
  // to the whole process and is put back right after.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int err = errno;
  ::umask(old);
  // listen runs only after a successful bind, so the message takes err for a failed bind and the
  // current errno for a failed listen.
  if (!bound || ::listen(fd, kBacklog) != 0) {
    *why = path + ": " + std::strerror(bound ? errno : err);
    if (!bound && (err == EACCES || err == EPERM)) *why += ": this user may not make the socket in " + dir + ": " + makeIt;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace objstore::objstored
