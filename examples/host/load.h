// Loading a library by path and finding a function in it: the only system calls the
// example needs, in load_posix.cpp and load_win32.cpp.
#pragma once

#include <string>

// The library, or null with the reason in `error`.
void* LoadModule(const char* path, std::string* error);
// The address of the export `name`, or null.
void* FindExport(void* module, const char* name);
