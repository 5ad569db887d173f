/*
 * Asks isatty() about the chosen stream; binary output needs no switch on POSIX.
 */
#include "platform/console.h"

#include <unistd.h>

namespace nq::platform {

bool IsTerminal(StdStream stream) {
  return ::isatty(stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void SetBinaryOutput() {}

}  // namespace nq::platform
