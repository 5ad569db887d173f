/* The host loader on Linux: dlopen, dlsym, /proc/self/exe. */
#define _XOPEN_SOURCE 700
#include "host_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char nqhost_separator = '/';

void* nqhost_load(const char* path, char* error, size_t size) {
  /* RTLD_NOW resolves every symbol during the load, so a missing one fails here with a reason
     rather than at a later call. */
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL && size > 0) {
    /* dlerror clears its message when read, so it is called once and the result kept. */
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
  /* readlink cuts silently, so a result that fills the room is refused as possibly incomplete. */
  if (n <= 0 || (size_t)n >= size - 1) {
    buffer[0] = '\0';
    return 0;
  }
  /* readlink adds no terminator; the size - 1 above left room for it. */
  buffer[n] = '\0';
  char* slash = strrchr(buffer, '/');
  if (slash == NULL) {
    buffer[0] = '\0';
    return 0;
  }
  /* Keeps the slash: "/opt/bin/tool" becomes "/opt/bin/". */
  slash[1] = '\0';
  return 1;
}

int nqhost_mkdir(const char* path) {
  /* EEXIST also arises for a plain file, so stat decides. */
  if (mkdir(path, 0777) == 0 || errno == EEXIST) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return 0;
}

/* Looks for a descriptor of this process whose target is the file. */
int nqhost_file_is_open(const char* path) {
  char wanted[PATH_MAX];
  /* The links under /proc/self/fd hold resolved absolute paths, so `path` must be resolved before
     comparing. */
  if (realpath(path, wanted) == NULL) return 0; /* no such file: not open either */
  DIR* fds = opendir("/proc/self/fd");
  if (fds == NULL) return -1;
  int found = 0;
  struct dirent* entry;
  while (!found && (entry = readdir(fds)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char link[300], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    found = strcmp(target, wanted) == 0;
  }
  closedir(fds);
  return found;
}
