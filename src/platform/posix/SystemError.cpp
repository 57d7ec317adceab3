// POSIX backend: a per-thread last-error word and the platform's English texts for the
// codes this system can produce. An unknown code fails as FormatMessageA does (317).
#include "platform/SystemError.h"

#include <cstring>

#include "platform/ErrorCodes.h"

namespace objstore::platform {

namespace {

// One word per thread, starting at 0, so a failure in one thread cannot replace the code another
// is about to read.
thread_local int32_t tLastError = 0;

struct MessageText {
  int32_t code;
  const char* text;
};

// Searched from the top by formatSystemMessage, where the first match wins: a second row for the
// same code would never be reached, and the order matters to readers only. The closing line break
// belongs to each text and is counted in the returned length. Placeholders such as %1 are handed
// out as they stand, since nothing here fills them in.
constexpr MessageText kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {223, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {534, "Arithmetic result exceeded 32 bits.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1016,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write "
     "out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1062, "The service has not been started.\r\n"},
    {1168, "Element not found.\r\n"},
    {1359, "An internal error occurred.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1629, "The data supplied is of wrong type.\r\n"},
    {1816, "Not enough quota is available to process this command.\r\n"},
};

}  // namespace

// Reading does not clear the word; it keeps the last code set in this thread, even after later
// calls that succeed.
int32_t lastError() { return tLastError; }

void setLastError(int32_t code) { tLastError = code; }

// Answers the text's length without its terminating zero, or 0 on failure with the reason in
// lastError(). For code 5 the text has 19 characters, line break included, so the buffer must hold
// at least 20 bytes and the answer is 19.
uint32_t formatSystemMessage(int32_t code, char* buffer, uint32_t size) {
  for (const auto& m : kMessages) {
    if (m.code != code) continue;
    size_t length = std::strlen(m.text);
    // The extra byte is for the terminating zero. A text is never cut to fit: a short or null
    // buffer fails before anything is written.
    if (buffer == nullptr || length + 1 > size) {
      setLastError(kErrorInsufficientBuffer);
      return 0;
    }
    std::memcpy(buffer, m.text, length + 1);
    return static_cast<uint32_t>(length);
  }
  // Reached only when no row matched; the buffer is left untouched.
  setLastError(kErrorMrMidNotFound);
  return 0;
}

}  // namespace objstore::platform
