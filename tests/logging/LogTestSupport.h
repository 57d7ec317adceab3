// Helpers of the logging tests: a logger whose switches a test sets, a driven tick count,
// and reading the log file back as lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging/BasicLogger.h"
#include "platform/Clock.h"

namespace objstore::test {

// BasicLogger with switches held in a map; counts reads and missing-file calls.
class SwitchLogger : public BasicLogger {
 public:
  using BasicLogger::BasicLogger;
  std::map<std::string, uint32_t> switches;
  std::map<std::string, int> reads;
  std::set<std::string> failing;  // a failed read leaves the value as the caller set it
  int missingCalls = 0;

  void readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) override {
    ++reads[name];
    if (failing.count(name)) return;
    auto it = switches.find(name);
    value = it == switches.end() ? defaultValue : it->second;
  }
  void onLogFileMissing() override { ++missingCalls; }
};

// Drives platform::tickCount() for the lifetime of the object.
class DrivenTicks {
 public:
  explicit DrivenTicks(uint32_t start) {
    now() = start;
    platform::setTickSource([] { return now(); });
  }
  ~DrivenTicks() { platform::setTickSource(nullptr); }
  void set(uint32_t t) { now() = t; }
  void advance(uint32_t ms) { now() += ms; }

 private:
  static uint32_t& now() {
    static uint32_t value = 0;
    return value;
  }
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's records, each without its CR LF; a last line without CR LF is kept as is and
// marked by a trailing "<partial>".
inline std::vector<std::string> readRecords(const std::filesystem::path& p) {
  const std::string all = readFile(p);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(all.substr(at) + "<partial>");
      break;
    }
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

}  // namespace objstore::test
