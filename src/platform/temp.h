// Temporary files, as GetTempPathA and GetTempFileNameA make them.
//
// Windows: the real calls. POSIX: the directory is $TMPDIR when it is set and not empty,
// else "/tmp"; names are made and created as Win32 makes them.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace nq::platform {

// Writes the temporary directory, ending in a separator, into `buffer` (`length`
// bytes) and returns its length without the terminating zero. When it does not fit,
// returns the length needed with the zero and leaves the buffer alone. Returns 0 with
// the thread's last error set on failure (also through the fault seam,
// Call::kGetTempPath). The directory is not checked for existence.
uint32_t GetTempDirectory(uint32_t length, char* buffer);

// Makes a temporary file name in `directory` into `out` (kMaxPath bytes): the
// directory, a separator when it does not end in one ('\' on Windows, '/' on POSIX,
// where the directory is a native path), up to three characters
// of `prefix`, a hexadecimal number and ".tmp". With `unique` not 0, its low 16 bits
// are the number and nothing is created. With `unique` 0, numbers are tried from a
// starting point taken from the clock until a file of that name can be created new
// (empty, and closed again), so that the name is reserved; every number is tried at
// most once. Returns the number used, or 0 with the thread's last error set (the
// directory does not exist or is not writable, the name would not fit, every number is
// taken, or the fault seam's Call::kGetTempFileName).
uint32_t MakeTempFileName(const char* directory, const char* prefix, uint32_t unique, char* out);

// Opens the temporary file `path` for reading and writing, sharing reads, created or
// truncated (CREATE_ALWAYS), with the temporary-file attribute where the system has
// one. As FileOpen otherwise (it counts as Call::kCreateFile in the fault seam).
FileHandle FileOpenTemporary(const char* path);

}  // namespace nq::platform
