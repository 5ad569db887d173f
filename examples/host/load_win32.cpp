/*
 * Loads DLLs and finds their exports through the Win32 loader.
 */
#include "load.h"

#include <windows.h>

void* LoadModule(const char* path, std::string* error) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr)
    *error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
  return module;
}

// The cast yields the untyped address that the shared header promises.
void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
