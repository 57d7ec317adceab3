// Exception and Win32Exception.
#include "system/Exception.h"

#include <utility>

#include "platform/SystemError.h"

namespace objstore {

// Keeps a failure's message, code and raise position together, while Win32Exception::details() has
// systemMessage translate the stored code each time it is called.
Exception::Exception(std::string message, int32_t code, std::string sourceFile, int32_t line)
    : message_(std::move(message)), code_(code), sourceFile_(std::move(sourceFile)), line_(line) {}

Exception::~Exception() = default;

std::string Exception::details() const { return code_ == 0 ? std::string() : std::to_string(code_); }

int32_t Exception::code() const { return code_; }

std::string Exception::message() const { return message_; }

std::string Win32Exception::details() const {
  // Code 0 stands for no system error, so no text is looked up for it.
  if (code_ == 0) return std::string();
  return "Win32(" + std::to_string(code_) + systemMessage(code_);
}

std::string systemMessage(int32_t code) { return systemMessage(code, &platform::formatSystemMessage); }

std::string systemMessage(int32_t code, MessageFormatter format) {
  char buffer[256] = {};
  uint32_t length = format(code, buffer, sizeof buffer);
  // The last error is read straight after the failed call, before another system call can replace
  // it.
  if (length == 0) return "Error getting message:" + std::to_string(platform::lastError());
  std::string text;
  text.reserve(length);
  // Stops at the reported length or at an earlier zero: "Denied.\r\n" with length 9 becomes
  // "Denied.".
  for (uint32_t i = 0; i < length && buffer[i] != '\0'; ++i) {
    if (buffer[i] != '\r' && buffer[i] != '\n') text += buffer[i];
  }
  return text;
}

}  // namespace objstore
