/*
 * Loads modules through dlopen, resolving every symbol at once so a missing one fails here.
 */
#include "load.h"

#include <dlfcn.h>

void* LoadModule(const char* path, std::string* error) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) *error = dlerror();
  return module;
}

void* FindExport(void* module, const char* name) { return dlsym(module, name); }
