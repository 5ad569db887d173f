/* The few operating-system services a host of the module needs: load the module by
 * path, find its exports by name, and know where its own executable lives. One source
 * per platform (host_loader_posix.c, host_loader_win32.c), chosen by CMake. Written in
 * C so that the C host and the C++ viewer share it; it links nothing of the module.
 * The module's file name, its export names and the slot convention come from the SDK
 * header, graphfile/graphfile.h. */
#ifndef NQ_TOOLS_HOST_LOADER_H_
#define NQ_TOOLS_HOST_LOADER_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the module at `path`; null on failure, with a reason in `error` (at most
 * `size` bytes, always terminated). */
void* nqhost_load(const char* path, char* error, size_t size);
/* The address of the export `name`, or null. */
void* nqhost_symbol(void* module, const char* name);
/* Unloads a module loaded by nqhost_load. */
void nqhost_unload(void* module);

/* The directory of the running executable, ending in a separator, into `buffer`.
 * Returns 1, or 0 (with an empty buffer) when it cannot be found or does not fit. */
int nqhost_exe_dir(char* buffer, size_t size);

/* Creates a directory; 1 when it exists afterwards, else 0. */
int nqhost_mkdir(const char* path);

/* Whether this process holds `path` open, through any handle: 1 yes, 0 no, -1 when it
 * cannot be told. Lets a host see whether the module has given a file back. */
int nqhost_file_is_open(const char* path);

/* The path separator the platform writes: '/' or '\\'. */
extern const char nqhost_separator;

#ifdef __cplusplus
}
#endif

#endif /* NQ_TOOLS_HOST_LOADER_H_ */
