// The thread's last error, with the Win32 error numbers on every platform.
//
// The Windows backend keeps it with SetLastError/GetLastError; the POSIX backend keeps
// a thread-local copy and translates errno into these numbers in one function
// (ErrorFromErrno, posix/error_posix.cpp).
#pragma once

#include <cstdint>

namespace nq::platform {

enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorOutOfMemory = 14,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorFileExists = 80,
  kErrorCannotMake = 82,
  kErrorInvalidParameter = 87,
  kErrorBufferOverflow = 111,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
  kErrorFileTooLarge = 223,
  kErrorNoMoreFiles = 18,
  kErrorFileInvalid = 1006,
  kErrorFileReadOnly = 6009,
};

// The calling thread's last error.
uint32_t GetThreadError();
void SetThreadError(uint32_t error);

}  // namespace nq::platform
