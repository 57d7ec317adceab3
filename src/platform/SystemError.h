// The thread's last-error value and the system's English texts for error codes.
#pragma once

#include <cstdint>

namespace objstore::platform {

// The calling thread's last-error value (GetLastError on Windows; our own per-thread word
// elsewhere, set by every failing platform call of this layer).
int32_t lastError();
void setLastError(int32_t code);

// Writes the English (1033) system text for code into buffer, as FormatMessageA with
// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS does: answers the length
// written, or 0 with the last error set (317 for a code that has no text).
uint32_t formatSystemMessage(int32_t code, char* buffer, uint32_t size);

}  // namespace objstore::platform
