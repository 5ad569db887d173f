/*
 * Tells whether a standard stream is a console, and switches stdout to untranslated bytes.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/win32_util.h"

namespace nq::platform {

bool IsTerminal(StdStream stream) {
  HANDLE h = ::GetStdHandle(stream == StdStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // NUL is a character device too, but has no console mode.
  return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode) != FALSE;
}

void SetBinaryOutput() {
  // Text already buffered must go out under the old mode.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace nq::platform
