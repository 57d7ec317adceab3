// Sends bytes on a Unix socket with a descriptor beside them (SCM_RIGHTS), as the registry
// service hands its generation page over with the answer to Hello.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace objstore::test {

// One sendmsg of size bytes, with fd passed when it is not negative: true when all went.
inline bool sendWithDescriptor(int socket, const void* data, size_t size, int fd) {
  iovec io{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  return ::sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

}  // namespace objstore::test
