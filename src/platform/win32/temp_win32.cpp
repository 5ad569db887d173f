/*
 * Gets the temporary directory, temporary names and temporary files from Win32, after asking the
 * fault seam. A name made with `unique` 0 already exists as an empty file, which FileOpenTemporary
 * can then open and truncate.
 */
#include "platform/temp.h"

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "platform/win32/win32_util.h"

namespace nq::platform {

uint32_t GetTempDirectory(uint32_t length, char* buffer) {
  if (FaultHit(Call::kGetTempPath)) return 0;
  return ::GetTempPathA(length, buffer);
}

uint32_t MakeTempFileName(const char* directory, const char* prefix, uint32_t unique, char* out) {
  if (FaultHit(Call::kGetTempFileName)) return 0;
  if (directory == nullptr || out == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ::GetTempFileNameA(directory, prefix, unique, out);
}

FileHandle FileOpenTemporary(const char* path) {
  if (FaultHit(Call::kCreateFile)) return nullptr;
  // The attribute asks the system to keep the data in cache if it can; it does not delete the file
  // on closing.
  HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  return reinterpret_cast<FileHandle>(h);
}

}  // namespace nq::platform
