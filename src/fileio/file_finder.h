// nqFileFinder: enumerates the disk entries (files and directories) that match a
// wildcard pattern, one at a time, and answers queries about the current entry; it can
// also test whether anything matches a pattern, directly or under the root directory.
// GetModuleDirectory gives the directory of the process's executable.
//
// The finder searches the disk only, never the mounted archive. Wildcards are those of
// the platform's directory search (platform/find.h): on Windows the system's; on POSIX
// '*' and '?' as Win32 has them, letters in either case, "*.*" matching every name, and
// "." and ".." listed.
//
// Every query fails (false, or 0) unless the finder stands on an entry. String queries
// copy only when the whole result with its terminating zero fits (result length less
// than the buffer length) and otherwise leave the buffer as it was, except GetFilePath
// (see there); a length of zero or less always fails. No query reports a message.
//
// Threads: a finder belongs to one thread at a time; separate finders are independent.
#pragma once

#include <cstdint>

#include "fileio/nq_file.h"
#include "platform/find.h"

class nqFileFinder {
 public:
  // No search; no current entry; the separator is a backslash.
  nqFileFinder();
  // As Close.
  ~nqFileFinder();
  nqFileFinder(const nqFileFinder&) = delete;
  nqFileFinder& operator=(const nqFileFinder&) = delete;

  // Starts a new search (ending any earlier one). A null pattern means "*.*". True when
  // an entry matches; the finder then stands on the first one, and the directory is
  // the pattern's absolute form without its last element. False when nothing matches
  // (the search's last error stays), or when the absolute form cannot be had
  // (kErrorInvalidName).
  bool FindFirst(const char* pattern);
  // Moves to the next entry; false at the end (the search stays open until Close,
  // FindFirst, Exists or destruction) or when there is no current entry.
  bool FindNext();
  // Ends the search and clears the finder; the separator is kept.
  void Close();
  // True when anything matches `pattern`, or else the canonical pattern under the root
  // directory. Ends any search: afterwards the finder stands on no entry. False for a
  // null pattern and for one that cannot be canonicalised into 260 bytes.
  bool Exists(const char* pattern);

  // The current entry's name.
  bool GetFileName(char* buffer, int32_t length);
  // The name without its extension (which starts at the last dot).
  bool GetFileTitle(char* buffer, int32_t length);
  // Directory, separator (unless the directory ends in one) and name. Fails when the
  // directory is empty; when the directory fits but the name does not, the buffer is
  // left holding the directory and separator.
  bool GetFilePath(char* buffer, int32_t length);
  // The search's directory, without a trailing separator.
  bool GetDirectory(char* buffer, int32_t length);
  // The entry's size in bytes; 0 without a current entry.
  uint64_t GetLength();
  // The entry's last-write time in the local time of the current time zone (TZ on
  // POSIX). False without a current entry or for a null record.
  bool GetTime(nqFileTime* time);
  // The entry is a directory.
  bool IsDirectory();
  // The entry is a directory whose name begins with a dot ("." and ".." among them).
  bool IsDots();

 private:
  nq::platform::FindData findData_;
  nq::platform::FindHandle handle_;
  int32_t valid_;
  char separator_;
  char directory_[260];

  void EndSearch();
};

// Fills `buffer` (at least 260 bytes) with the directory of the process's executable
// file and a trailing backslash, or with an empty string when there is no such
// directory or its full name does not fit into 260 bytes. A null buffer is ignored.
void GetModuleDirectory(char* buffer);
