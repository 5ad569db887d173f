// Share modes for the POSIX file layer (private to the POSIX backend sources).
//
// Within the process, every open handle is listed in one table under the (st_dev,
// st_ino) of its file, with its access and share mode. An open is checked against every
// handle already listed for the same file, exactly as Win32 checks it, before anything
// is truncated; so is a delete.
//
// Across processes the same rule is kept with open-file-description locks (which belong
// to one open of the file, not to the process, and vanish when it is closed): each
// handle holds shared locks on marker bytes far past any real data, one for each access
// it has and one for each access it denies. An open asks whether a marker it collides
// with is held, while holding flock() on the file so that two processes do not check
// and mark at the same time. Where the file system has no such locks, share modes hold
// within the process only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace nq::platform {

// An open file of the POSIX layer: the object behind a FileHandle (platform/file.h).
struct FileObject {
  int fd;
  uint32_t access;
  uint32_t shareMode;
  dev_t dev;
  ino_t ino;
  int markerFd;  // the descriptor holding the cross-process markers: fd, another, or -1
};

// Holds the process-wide share table for as long as it lives: every check and change of
// the table goes through one of these, so that a check and the change that follows it
// are one step for the other threads. Not re-entrant: one per thread at a time.
class ShareTableLock {
 public:
  ShareTableLock();
  ShareTableLock(const ShareTableLock&) = delete;
  ShareTableLock& operator=(const ShareTableLock&) = delete;

  // Whether `file` (open, with its fd, access, share mode, dev and ino filled in, and
  // not listed yet) may join the handles already open on the same file, in this process
  // and in others. On true, `file` holds its cross-process markers (markerFd is set;
  // -1 when none were needed or the file system has no such locks). False on a sharing
  // conflict, with markerFd -1.
  bool Admit(FileObject* file);

  // Lists an admitted handle, or takes a handle off the list (before it is closed).
  void List(FileObject* file);
  void Unlist(FileObject* file);

  // Whether a handle of this process or of another denies deleting the file (`native`
  // the path as the kernel sees it, `dev` and `ino` from its stat): true while one with
  // read or write access holds it without kFileShareDelete.
  bool DeleteDenied(dev_t dev, ino_t ino, const std::string& native);

 private:
  std::lock_guard<std::mutex> guard_;
};

}  // namespace nq::platform
