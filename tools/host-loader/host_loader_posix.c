/* The host loader on Linux: dlopen, dlsym, /proc/self/exe. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_loader.h"

const char* const nqhost_module_file = "libgraphfile.so";
const int nqhost_open_files_block_delete = 0;
const char nqhost_separator = '/';

const nqhost_export_names nqhost_gxx_names = {
    "_Z13GetClassCountv", "_Z10GetClassIDl", "_Z27Graphfile_SetReportFilenamePKc",
    "_Z24Graphfile_SetReportLeveli"};
const nqhost_export_names nqhost_native_names = {
    "_Z13GetClassCountv", "_Z10GetClassIDl", "_Z27Graphfile_SetReportFilenamePKc",
    "_Z24Graphfile_SetReportLeveli"};

void* nqhost_load(const char* path, char* error, size_t size) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL && size > 0) {
    const char* reason = dlerror();
    snprintf(error, size, "%s", reason != NULL ? reason : "unknown reason");
  }
  return module;
}

void* nqhost_symbol(void* module, const char* name) { return dlsym(module, name); }

void nqhost_unload(void* module) { dlclose(module); }

int nqhost_exe_dir(char* buffer, size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  if (size < 2) return 0;
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0 || (size_t)n >= size - 1) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[n] = '\0';
  char* slash = strrchr(buffer, '/');
  if (slash == NULL) {
    buffer[0] = '\0';
    return 0;
  }
  slash[1] = '\0';
  return 1;
}

int nqhost_mkdir(const char* path) {
  if (mkdir(path, 0777) == 0 || errno == EEXIST) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return 0;
}
