// Helpers shared by the POSIX backend sources only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace nq::platform {

// The descriptor behind an open file handle (for the other POSIX services).
int FileDescriptor(FileHandle file);

// The one place where errno values become Win32 error numbers.
uint32_t ErrorFromErrno(int err);
// Maps the current errno and stores it as the thread's last error; returns it.
uint32_t SetThreadErrorFromErrno();

// The path as the kernel is to see it (posix/path_posix.cpp): '/' between the elements,
// and "." and ".." resolved by name first, as Win32 resolves them before it looks at
// the disk, so that "none/../f" is "f" whether or not "none" exists or is a directory.
// Both '\' and '/' separate elements. A ".." at the start of a relative path stays (it
// climbs above the current directory); at the root it stays there. A trailing
// separator is kept; an empty result is ".". `path` must not be null.
std::string NativePath(const char* path);

}  // namespace nq::platform
