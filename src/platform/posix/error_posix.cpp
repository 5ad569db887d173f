/*
 * Keeps one Win32 error number per thread and translates errno values into such numbers.
 * SetThreadErrorFromErrno reads errno itself, so it must run before another call can overwrite the
 * failure's errno.
 */
#include "platform/error.h"

#include <cerrno>

#include "platform/posix/posix_util.h"

namespace nq::platform {
namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetThreadError() { return t_lastError; }
void SetThreadError(uint32_t error) { t_lastError = error; }

// One line per errno value: the table reads as a table.
uint32_t ErrorFromErrno(int err) {
  // clang-format off
  switch (err) {
    case 0: return kErrorSuccess;
    // The table can't tell a missing file from a missing directory; callers that know which it was
    // choose the number themselves.
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EAGAIN: return kErrorLockViolation;
    case ETXTBSY:
    case EBUSY: return kErrorSharingViolation;
    // An errno without a line above, such as EIO, still yields an error number.
    default: return kErrorInvalidFunction;
  }
  // clang-format on
}

uint32_t SetThreadErrorFromErrno() {
  const uint32_t e = ErrorFromErrno(errno);
  SetThreadError(e);
  return e;
}

}  // namespace nq::platform
