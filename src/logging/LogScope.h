// LogScope: traces one operation with an entry record ("+" name) and an exit record ("-"
// name, with " rc=" and returnCodeText when set), and indents what the same thread writes
// in between by one more blank.
#pragma once

#include <cstdint>
#include <string>

#include "logging/BasicLogger.h"

namespace objstore {

class LogScope {
 public:
  LogScope(BasicLogger* logger, const LoggerComponent& component, const std::string& name, uint32_t level,
           bool enabled);
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  ~LogScope();

  // Written when level 8 is enabled for the component, whatever the scope's own level.
  void message(const std::string& text);

  std::string returnCodeText;

 private:
  std::string name_;
  const LoggerComponent& component_;
  bool active_ = false;
  BasicLogger* logger_;
  uint32_t level_;
};

}  // namespace objstore
