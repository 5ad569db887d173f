// Files, as the Win32 file calls have them: access, share mode and creation
// disposition at open; blocking reads and writes; a 64-bit file pointer; truncation at
// the pointer; flush; delete.
//
// Windows: CreateFileA, ReadFile, WriteFile, SetFilePointerEx, GetFileSizeEx,
// SetEndOfFile, FlushFileBuffers, CloseHandle, DeleteFileA.
// POSIX: our own layer with the same results. Both '\' and '/' separate path elements,
// and "." and ".." are resolved by name before the disk is asked, as Win32 does.
// Share modes hold within the process as Win32 applies them: an open that an earlier
// handle's share mode denies, or whose share mode would deny an earlier handle's
// access, fails with kErrorSharingViolation (handles opened with neither read nor
// write access take no part); so does deleting a file that a handle opened without
// kFileShareDelete.
//
// Every function that fails leaves a Win32 error number as the thread's last error
// (platform/error.h). Every native call goes through the fault seam (platform/fault.h).
// A handle may be used from several threads, but calls on one handle are not
// serialised here: its owner does that.
#pragma once

#include <cstdint>

namespace nq::platform {

// An open file. Opaque: only these functions look inside.
struct FileObject;
using FileHandle = FileObject*;

// Access.
enum : uint32_t {
  kGenericRead = 0x80000000u,
  kGenericWrite = 0x40000000u,
};

// Share mode: what later opens of the same file may do while this handle is open.
enum : uint32_t {
  kFileShareRead = 0x1,
  kFileShareWrite = 0x2,
  kFileShareDelete = 0x4,
};

// Creation disposition.
enum : uint32_t {
  kCreateNew = 1,         // create; fails with kErrorFileExists when it exists
  kCreateAlways = 2,      // create, or truncate an existing file (kErrorAlreadyExists)
  kOpenExisting = 3,      // open; fails with kErrorFileNotFound when absent
  kOpenAlways = 4,        // open, or create when absent (kErrorAlreadyExists if it was there)
  kTruncateExisting = 5,  // open and truncate; fails with kErrorFileNotFound when absent
};

// Seek origins.
enum : uint32_t {
  kFileBegin = 0,
  kFileCurrent = 1,
  kFileEnd = 2,
};

// Opens or creates `path`. Returns the handle, or null on failure. On success the last
// error is kErrorAlreadyExists when kCreateAlways/kOpenAlways found the file already
// there, kErrorSuccess otherwise. The file pointer starts at 0.
FileHandle FileOpen(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition);

// Reads up to `count` bytes at the pointer and moves it past them. True when the read
// succeeded, also when it stopped at the end of the file: *done (always set) says how
// many bytes arrived. Needs kGenericRead access.
bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done);

// Writes `count` bytes at the pointer, extending the file as needed. True when the
// call succeeded; *done (always set) says how many bytes were written.
// Needs kGenericWrite access.
bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);

// Moves the pointer by `distance` from `origin` (kFileBegin, kFileCurrent, kFileEnd).
// Past the end is allowed; before the start fails with kErrorNegativeSeek and leaves
// the pointer where it was; another origin fails with kErrorInvalidParameter.
// `position` (may be null) receives the new pointer.
bool FileSeek(FileHandle file, int64_t distance, uint32_t origin, uint64_t* position);

// The file's current size in bytes.
bool FileGetSize(FileHandle file, uint64_t* size);

// Makes the pointer the end of the file, truncating or extending (with zeros) it.
// The pointer does not move. Needs kGenericWrite access.
bool FileSetEnd(FileHandle file);

// Writes the file's buffered data through to the device. Needs kGenericWrite access.
bool FileFlush(FileHandle file);

// Closes the handle; it is invalid afterwards (also when the close reports failure,
// except for a failure injected through the fault seam, which skips the real close).
bool FileClose(FileHandle file);

// Deletes the file at `path`. Fails with kErrorSharingViolation while a handle with read
// or write access but without kFileShareDelete holds it, kErrorFileNotFound when absent,
// kErrorAccessDenied for a directory.
bool FileDelete(const char* path);

}  // namespace nq::platform
