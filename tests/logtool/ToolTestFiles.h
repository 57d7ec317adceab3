// What the tests of objstore-log share: files written for another process to read, read
// whole, and waiting for a condition with a limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace objstore::test {

// Written aside and renamed, so that a reader never sees it empty. On Windows the rename
// fails while the reader has the file open for a moment: it is tried again.
inline void publishFile(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  { std::ofstream(path + ".part") << text; }
  std::error_code ec;
  for (int attempt = 0; attempt < 500; ++attempt) {
    fs::rename(path + ".part", path, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fs::rename(path + ".part", path);  // still failing: say so
}

inline std::string contentOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether done() came true within limit, asked every 10 ms.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace objstore::test
