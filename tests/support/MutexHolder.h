// A process that holds a named Everyone mutex for a test: the body of a child role, and
// the wait for the file that says it holds it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedMutex.h"
#include "system/Mutex.h"

namespace objstore::test {

// Holds the mutex args[0] from the creation of args[1] until args[2] exists (at most 60 s),
// then gives it back: 0, or 2 when it could not be taken.
inline int holdMutexUntil(const std::vector<std::string>& args) {
  Mutex m(false, args.at(0), true);
  if (!m.acquire(platform::kInfinite)) return 2;
  { std::ofstream(args.at(1)) << "held"; }
  for (int i = 0; i < 6000 && !std::filesystem::exists(args.at(2)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m.release();
  return 0;
}

// Whether p exists within 10 s.
inline bool appears(const std::filesystem::path& p) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(p);
}

}  // namespace objstore::test
