/*
 * Lists directory entries and handles single paths through the ANSI Win32 calls. A search runs
 * from FindStart through repeated FindNext calls to FindClose, which releases the handle. Records
 * arrive in a local Win32 structure and are copied out on success, so a failed call leaves the
 * caller's record as it was.
 */
#include "platform/find.h"

#include <cstring>

#include "platform/error.h"
#include "platform/win32/win32_util.h"

namespace nq::platform {

// Copy moves the record as raw bytes, so the two structures must agree in size and field order.
static_assert(sizeof(FindData) == sizeof(WIN32_FIND_DATAA), "find record layout");
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY, "attribute bits");
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT, "attribute bits");

namespace {

// A FindHandle is the Win32 search handle itself; null stands for INVALID_HANDLE_VALUE.
HANDLE Native(FindHandle search) { return reinterpret_cast<HANDLE>(search); }

void Copy(const WIN32_FIND_DATAA& from, FindData* to) { std::memcpy(to, &from, sizeof(*to)); }

}  // namespace

FindHandle FindStart(const char* pattern, FindData* data) {
  if (pattern == nullptr || data == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  Copy(found, data);
  return reinterpret_cast<FindHandle>(h);
}

bool FindNext(FindHandle search, FindData* data) {
  if (search == nullptr || data == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  WIN32_FIND_DATAA found;
  // False means the end of the listing as well as an error; ERROR_NO_MORE_FILES marks the end.
  if (!::FindNextFileA(Native(search), &found)) return false;
  Copy(found, data);
  return true;
}

bool FindClose(FindHandle search) {
  if (search == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ::FindClose(Native(search)) != FALSE;
}

bool CreateDirectoryEntry(const char* path) { return ::CreateDirectoryA(path, nullptr) != FALSE; }

// Failure is INVALID_FILE_ATTRIBUTES, which has all bits set, not 0.
uint32_t GetEntryAttributes(const char* path) { return ::GetFileAttributesA(path); }

uint32_t GetExecutablePath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, size);
  // A result equal to `size` means the name was cut: 10 characters need 11 bytes, and with 10 the
  // call returns 10.
  if (n >= size) {
    // Older systems leave a cut name unterminated.
    buffer[size - 1] = '\0';
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return n;
}

}  // namespace nq::platform
