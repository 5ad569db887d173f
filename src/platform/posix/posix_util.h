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

// The path as the kernel is to see it: '/' between the elements, "." and ".." resolved
// by name first (file_posix.cpp).
std::string NativePath(const char* path);

}  // namespace nq::platform
