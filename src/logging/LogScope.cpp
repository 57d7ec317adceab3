// LogScope.
#include "logging/LogScope.h"

#include "system/Exception.h"

namespace objstore {

// Asks the logger once whether to trace and keeps the answer in active_, so a switch changed
// mid-operation does not unbalance enterScope and leaveScope.
LogScope::LogScope(BasicLogger* logger, const LoggerComponent& component, const std::string& name, uint32_t level,
                   bool enabled)
    : component_(component), logger_(logger), level_(level) {
  if (!enabled || !logger_) return;
  active_ = logger_->isEnabledFor(component_, level_);
  if (!active_) return;
  name_ = name;
  logger_->log(component_, level_, ("+" + name_).c_str());
  logger_->enterScope();
}

void LogScope::message(const std::string& text) {
  // name_ stays empty in an inactive scope, so the text then stands alone.
  if (logger_ && logger_->isEnabledFor(component_, LogLevel::L8)) logger_->log(component_, level_, name_ + text);
}

LogScope::~LogScope() {
  if (!active_) return;
  try {
    std::string text = "-" + name_;
    if (!returnCodeText.empty()) text += " rc=" + returnCodeText;
    // Leaving first puts the exit record at the entry record's indentation.
    logger_->leaveScope();
    logger_->log(component_, level_, text.c_str());
  } catch (const Exception&) {
  } catch (const std::exception&) {
  }
}

}  // namespace objstore
