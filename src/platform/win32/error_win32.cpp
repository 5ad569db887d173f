/*
 * The thread's error is Win32's own last error, with no second copy.
 */
#include "platform/error.h"

#include "platform/win32/win32_util.h"

namespace nq::platform {

uint32_t GetThreadError() { return ::GetLastError(); }
void SetThreadError(uint32_t error) { ::SetLastError(error); }

}  // namespace nq::platform
