/*
 * Path handling done by the shell's path functions and the C run-time library, with null arguments
 * dealt with before the call.
 */
#include "platform/path.h"

#include <cstdlib>
#include <cstring>

#include "platform/error.h"
// <shlwapi.h> needs <windows.h> first.
// clang-format off
#include "platform/win32/win32_util.h"
#include <shlwapi.h>
// clang-format on

namespace nq::platform {

// PathCanonicalizeA and PathAppendA are given no buffer size and assume MAX_PATH bytes.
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

bool AppendPath(char* path, const char* more) {
  if (path == nullptr || more == nullptr) return false;
  return ::PathAppendA(path, more) != FALSE;
}

char* RemoveTrailingBackslash(char* path) {
  if (path == nullptr) return nullptr;
  // The result points at the end of the string, not at its start.
  return ::PathRemoveBackslashA(path);
}

void SplitPath(const char* path, char* drive, char* directory, char* name, char* extension) {
  // Cut first, so that no part can outgrow its kMaxPath-byte buffer.
  char in[kMaxPath];
  if (path == nullptr) path = "";
  std::strncpy(in, path, kMaxPath - 1);
  // strncpy writes no zero when the path fills the buffer.
  in[kMaxPath - 1] = '\0';
  ::_splitpath(in, drive, directory, name, extension);
}

char* FullPath(char* out, const char* path, uint32_t length) {
  // With a null buffer _fullpath would allocate one that the caller had to free.
  if (out == nullptr || length == 0) return nullptr;
  return ::_fullpath(out, path, length);
}

}  // namespace nq::platform
