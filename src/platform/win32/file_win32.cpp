/*
 * Forwards file operations to Win32, casting the handle both ways and keeping no state beside it.
 * Each operation asks the fault seam first and, when that fires, fails without reaching the
 * system. Otherwise the system's result becomes a bool or a null handle, and its last error is
 * left for the caller to read before making another call.
 */
#include "platform/file.h"

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/win32/win32_util.h"

namespace nq::platform {
namespace {

// A FileHandle is the Win32 handle itself; null stands for INVALID_HANDLE_VALUE.
HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

FileHandle FileOpen(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  if (FaultHit(Call::kCreateFile)) return nullptr;
  HANDLE h =
      ::CreateFileA(path, access, shareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  return reinterpret_cast<FileHandle>(h);
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (FaultHit(Call::kReadFile)) return false;
  // The seam may change the count, so success does not promise the full amount: callers must look
  // at `done`. At the end of a file ReadFile succeeds with 0 bytes.
  count = FaultTransferLimit(Call::kReadFile, count);
  DWORD n = 0;
  const BOOL ok = ::ReadFile(Native(file), buffer, count, &n, nullptr);
  *done = n;
  return ok != FALSE;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (FaultHit(Call::kWriteFile)) return false;
  count = FaultTransferLimit(Call::kWriteFile, count);
  DWORD n = 0;
  const BOOL ok = ::WriteFile(Native(file), buffer, count, &n, nullptr);
  *done = n;
  return ok != FALSE;
}

bool FileSeek(FileHandle file, int64_t distance, uint32_t origin, uint64_t* position) {
  if (FaultHit(Call::kSetFilePointer)) return false;
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER now;
  // `origin` goes through unchanged, so its values must be those of FILE_BEGIN, FILE_CURRENT and
  // FILE_END.
  if (!::SetFilePointerEx(Native(file), move, &now, origin)) return false;
  // `position` may be null when the caller does not need the new offset.
  if (position) *position = static_cast<uint64_t>(now.QuadPart);
  return true;
}

bool FileGetSize(FileHandle file, uint64_t* size) {
  if (FaultHit(Call::kGetFileSize)) return false;
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(Native(file), &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool FileSetEnd(FileHandle file) {
  if (FaultHit(Call::kSetEndOfFile)) return false;
  // The file is cut or extended at the current file pointer, so FileSeek has to come first.
  return ::SetEndOfFile(Native(file)) != FALSE;
}

bool FileFlush(FileHandle file) {
  if (FaultHit(Call::kFlushFileBuffers)) return false;
  return ::FlushFileBuffers(Native(file)) != FALSE;
}

bool FileClose(FileHandle file) {
  // An injected failure returns before CloseHandle, so the handle is still open.
  if (FaultHit(Call::kCloseHandle)) return false;
  return ::CloseHandle(Native(file)) != FALSE;
}

bool FileDelete(const char* path) {
  if (FaultHit(Call::kDeleteFile)) return false;
  return ::DeleteFileA(path) != FALSE;
}

}  // namespace nq::platform
