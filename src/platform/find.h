// Directory search as the Win32 find calls have it (FindFirstFileA, FindNextFileA,
// FindClose), directory entries (CreateDirectoryA, GetFileAttributesA) and the path of
// the process's executable (GetModuleFileNameA of the executable).
//
// Windows: the real calls. POSIX: our own layer with the same results:
// - The pattern's last element (after the last '\' or '/') is matched against the
//   names in the directory before it (the current directory when there is none);
//   the directory part is resolved as the file layer resolves paths.
// - '*' matches any run of characters, the empty one included, dots included; '?'
//   matches exactly one character; a '.' may also match the end of the name when the
//   rest of the pattern can match nothing. So "*", "*.*" and "*." match every name,
//   and "a.*" and "a." match "a" (a trailing dot is as good as none).
// - Letters are compared without regard to case (ASCII a-z against A-Z), as Win32
//   matching does. On a case-sensitive file system that lists both "a.txt" and
//   "A.TXT", a pattern that matches one matches both, and both are listed. The
//   directory part is looked up as the file system has it.
// - "." and ".." are entries like any other: "*" lists them, "*.tga" does not. They
//   come first; the other entries follow in byte order of their names. Names of more
//   than 259 bytes are skipped (Win32 has none).
// - Attributes: kFileAttributeDirectory for a directory; kFileAttributeReadOnly when
//   the owner may not write; kFileAttributeNormal for a file with neither;
//   kFileAttributeReparsePoint for a symbolic link (with kFileAttributeDirectory when it
//   leads to a directory; its size is 0), as Win32 reports a link itself.
// - Times are FILETIME values: 100-nanosecond ticks since 1601-01-01 UTC. The last
//   write time is the modification time; creation is the status-change time.
//
// Failures leave a Win32 error number as the thread's last error (platform/error.h):
// kErrorPathNotFound when the directory is missing, kErrorFileNotFound when nothing
// matches, kErrorNoMoreFiles at the end of a search.
// A search handle belongs to one thread at a time; separate handles are independent.
#pragma once

#include <cstdint>

namespace nq::platform {

enum : uint32_t {
  kFileAttributeReadOnly = 0x1,
  kFileAttributeHidden = 0x2,
  kFileAttributeDirectory = 0x10,
  kFileAttributeArchive = 0x20,
  kFileAttributeNormal = 0x80,
  kFileAttributeReparsePoint = 0x400,
  kInvalidFileAttributes = 0xFFFFFFFFu,
};

// The find record of one entry, field for field as Win32 lays it out (320 bytes).
struct FindData {
  uint32_t attributes;
  uint32_t creationTime[2];  // FILETIME: low word, high word
  uint32_t lastAccessTime[2];
  uint32_t lastWriteTime[2];
  uint32_t sizeHigh;
  uint32_t sizeLow;
  uint32_t reserved0;
  uint32_t reserved1;
  char fileName[260];
  char alternateFileName[14];
};
static_assert(sizeof(FindData) == 320, "the find record has Win32's layout");

// An open search. Opaque: only these functions look inside.
struct FindObject;
using FindHandle = FindObject*;

// Starts a search for `pattern` and fills `data` with the first match. Returns the
// handle, or null when nothing matches (or the pattern is null or empty, or the
// directory cannot be read).
FindHandle FindStart(const char* pattern, FindData* data);

// Moves to the next match. False at the end (kErrorNoMoreFiles), `data` unchanged.
bool FindNext(FindHandle search, FindData* data);

// Ends the search; the handle is invalid afterwards. A null handle is refused.
bool FindClose(FindHandle search);

// Creates one directory (its parent must exist). Fails with kErrorAlreadyExists when
// anything of that name is there, kErrorPathNotFound when the parent is missing.
bool CreateDirectoryEntry(const char* path);

// The attributes of the entry at `path` (for a symbolic link, of the link itself), or
// kInvalidFileAttributes when there is none.
uint32_t GetEntryAttributes(const char* path);

// Writes the full path of the process's executable file into `buffer` (`size` bytes).
// Returns the number of characters written, without the terminating zero, or 0 on
// failure. When the path does not fit, the buffer holds its first size - 1 characters
// and the zero, the result is `size` and the last error kErrorInsufficientBuffer.
// POSIX: the path as the system names it ('/' separators).
uint32_t GetExecutablePath(char* buffer, uint32_t size);

}  // namespace nq::platform
