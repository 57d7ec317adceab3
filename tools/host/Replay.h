// objstore-host replay: feeds a capture's calls through a module file as the host made
// them (the same order, the same commands in flight) and compares every answer with the
// recorded one.
#pragma once

#include <iosfwd>
#include <string>

namespace objstore::host {

inline constexpr int kReplayAgrees = 0;
inline constexpr int kReplayDiffers = 1;
inline constexpr int kReplayUnusable = 2;  // usage, an unreadable capture, a module that does not start

// Prints one line per difference (what, recorded, now) and a summary, or with json one
// object; answers the exit status.
int replayCapture(const std::string& modulePath, const std::string& capturePath, bool json, std::ostream& out,
                  std::ostream& err);

}  // namespace objstore::host
