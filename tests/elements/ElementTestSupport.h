// Helpers of the element tests: a leaf that counts its live instances, a thread with a
// stack as small as the platform's default one, and the text of an expected failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "elements/Element.h"

namespace objstore::test {

// A leaf whose construction and destruction are counted, to see who destroys what.
class CountedElem final : public DataElem {
 public:
  static int live;
  explicit CountedElem(std::string value = "counted") : value_(std::move(value)) { ++live; }
  ~CountedElem() override { --live; }
  std::string stringValue() const override { return value_; }
  int32_t intValue() const override { return 0; }
  bool booleanValue() const override { return false; }
  Element* clone() override { return new CountedElem(value_); }
  Element* clonePublic(Element*) override { return clone(); }

 private:
  std::string value_;
};

// Runs work on a new thread whose stack is stackBytes; false if the thread could not start.
// 1 MiB is the default stack of a Windows thread.
bool runWithStack(size_t stackBytes, const std::function<void()>& work);

inline constexpr size_t kWindowsDefaultStack = 1u << 20;

// The message of the Win32Exception (code 0) that action raises, or "(no failure)".
std::string failureText(const std::function<void()>& action);

}  // namespace objstore::test
