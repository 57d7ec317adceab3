// The service's listening socket: handed over by systemd (LISTEN_PID is this process and
// LISTEN_FDS is 1: descriptor 3) or bound by hand at a path.
#pragma once

#include <string>

namespace objstore::objstored {

// The activated socket, or -1 when this process was not started by socket activation
// (*why empty) or the descriptor is not a listening stream socket (*why set). The
// variables are removed either way, so that no child takes them for its own.
int activatedSocket(std::string* why);

// Binds and listens at path, mode 0666. A stale socket of this user's there (nobody
// listening) is replaced; anything else at path is refused. -1 with *why set on failure.
int bindSocket(const std::string& path, std::string* why);

}  // namespace objstore::objstored
