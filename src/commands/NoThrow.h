// answerWithoutThrowing: runs an operation that a host calls and turns any exception into
// the thread's last error and a fallback answer, so that nothing unwinds into the host
// (across a module boundary unwinding is not even reliable).
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore {

template <class T, class Operation>
T answerWithoutThrowing(T fallback, Operation&& operation) noexcept {
  try {
    return std::forward<Operation>(operation)();
  } catch (const Exception& e) {
    platform::setLastError(e.code() != 0 ? e.code() : platform::kErrorInternalError);
  } catch (const std::bad_alloc&) {
    platform::setLastError(platform::kErrorNotEnoughMemory);
  } catch (const std::length_error&) {
    // A buffer that would outgrow what a 32-bit size can count.
    platform::setLastError(platform::kErrorArithmeticOverflow);
  } catch (...) {
    platform::setLastError(platform::kErrorInternalError);
  }
  return fallback;
}

}  // namespace objstore
