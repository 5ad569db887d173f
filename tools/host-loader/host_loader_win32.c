/* The host loader on Windows: LoadLibraryA, GetProcAddress, GetModuleFileNameA.
 * The handful of kernel32 functions it needs are declared here with their documented
 * signatures, so that no system header but the C library's comes in. */
#include "host_loader.h"

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* buffer,
                                                                 unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);

const char nqhost_separator = '\\';

void* nqhost_load(const char* path, char* error, size_t size) {
  void* module = LoadLibraryA(path);
  if (module == NULL && size > 0) {
    snprintf(error, size, "LoadLibraryA failed with error %lu", GetLastError());
  }
  return module;
}

void* nqhost_symbol(void* module, const char* name) { return GetProcAddress(module, name); }

void nqhost_unload(void* module) { FreeLibrary(module); }

int nqhost_exe_dir(char* buffer, size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  if (size < 2) return 0;
  unsigned long n = GetModuleFileNameA(NULL, buffer, (unsigned long)size);
  if (n == 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  char* cut = NULL;
  for (char* p = buffer; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') cut = p;
  }
  if (cut == NULL) {
    buffer[0] = '\0';
    return 0;
  }
  cut[1] = '\0';
  return 1;
}

int nqhost_mkdir(const char* path) {
  if (_mkdir(path) == 0 || errno == EEXIST) {
    struct _stat st;
    return _stat(path, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
  }
  return 0;
}

/* An open that shares nothing fails with EACCES while any other handle has the file. */
int nqhost_file_is_open(const char* path) {
  int fd = _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYRW);
  if (fd >= 0) {
    _close(fd);
    return 0;
  }
  if (errno == ENOENT) return 0;
  return errno == EACCES ? 1 : -1;
}
