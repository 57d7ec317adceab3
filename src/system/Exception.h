// The one exception type of the system: a message naming the failed operation, a system
// error code, and the source file and line of the raise. Raised by value, caught by
// reference; it becomes a result code at the module's boundary.
#pragma once

#include <cstdint>
#include <string>

namespace objstore {

class Exception {
 public:
  Exception(std::string message, int32_t code, std::string sourceFile, int32_t line);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception();

  // Empty for code 0, otherwise the code in signed decimal.
  virtual std::string details() const;
  virtual int32_t code() const;
  virtual std::string message() const;

 protected:
  std::string message_;
  int32_t code_;
  std::string sourceFile_;
  int32_t line_;
};

class Win32Exception : public Exception {
 public:
  using Exception::Exception;

  // Empty for code 0, otherwise "Win32(" + code + the system's text for it.
  std::string details() const override;
};

// The system's English text for code with every carriage return and line feed removed, or
// "Error getting message:" + the last error when the system has none.
std::string systemMessage(int32_t code);

// The same from another source of texts (tests): it writes into buffer as
// platform::formatSystemMessage does and answers the length, or 0 with the last error set.
using MessageFormatter = uint32_t (*)(int32_t code, char* buffer, uint32_t size);
std::string systemMessage(int32_t code, MessageFormatter format);

}  // namespace objstore
