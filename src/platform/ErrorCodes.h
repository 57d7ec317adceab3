// The system error codes the module uses as results, with their platform values.
// Both backends answer these same numbers, so results read alike on every build.
#pragma once

#include <cstdint>

namespace objstore::platform {

inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorInvalidFunction = 1;
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorInvalidHandle = 6;
inline constexpr int32_t kErrorNotEnoughMemory = 8;
inline constexpr int32_t kErrorInvalidData = 13;
inline constexpr int32_t kErrorOutOfMemory = 14;
inline constexpr int32_t kErrorWriteFault = 29;
inline constexpr int32_t kErrorReadFault = 30;
inline constexpr int32_t kErrorSharingViolation = 32;
inline constexpr int32_t kErrorFileExists = 80;
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorInsufficientBuffer = 122;
inline constexpr int32_t kErrorInvalidName = 123;
inline constexpr int32_t kErrorModNotFound = 126;
inline constexpr int32_t kErrorProcNotFound = 127;
inline constexpr int32_t kErrorBusy = 170;
inline constexpr int32_t kErrorConnectionAborted = 1236;
inline constexpr int32_t kErrorAlreadyExists = 183;
inline constexpr int32_t kErrorMoreData = 234;
inline constexpr int32_t kErrorWaitTimeout = 258;
inline constexpr int32_t kErrorNoMoreItems = 259;
inline constexpr int32_t kErrorDirectory = 267;
inline constexpr int32_t kErrorMrMidNotFound = 317;
inline constexpr int32_t kErrorNotOwner = 288;
inline constexpr int32_t kErrorArithmeticOverflow = 534;
inline constexpr int32_t kErrorNotFound = 1168;
inline constexpr int32_t kErrorInternalError = 1359;
inline constexpr int32_t kErrorBadDb = 1009;  // the registry store is corrupt
inline constexpr int32_t kErrorRegistryIoFailed = 1016;
inline constexpr int32_t kErrorKeyDeleted = 1018;
inline constexpr int32_t kErrorDatatypeMismatch = 1629;
inline constexpr int32_t kErrorBadPathname = 161;
inline constexpr int32_t kErrorFileTooLarge = 223;
inline constexpr int32_t kErrorServiceNotActive = 1062;  // the registry service is not running
inline constexpr int32_t kErrorTimeout = 1460;
inline constexpr int32_t kErrorNotEnoughQuota = 1816;  // a caller's share of the registry is used up  // a registry path that begins with a backslash

}  // namespace objstore::platform
