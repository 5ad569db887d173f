#include "platform/path.h"

#include "platform/error.h"
// <shlwapi.h> needs <windows.h> first.
// clang-format off
#include "platform/win32/win32_util.h"
#include <shlwapi.h>
// clang-format on

namespace nq::platform {

static_assert(kMaxPath == MAX_PATH, "path buffers are MAX_PATH bytes");

bool CanonicalizePath(char* out, const char* path) {
  if (out == nullptr || path == nullptr) {
    if (out) out[0] = '\0';
    return false;
  }
  if (!::PathCanonicalizeA(out, path)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace nq::platform
