// The share table of the POSIX file layer and its cross-process markers
// (posix/share_table_posix.h says what they keep).
#include "platform/posix/share_table_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <new>
#include <utility>

#include "platform/file.h"

namespace nq::platform {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

struct ShareTable {
  std::mutex mutex;
  std::multimap<FileKey, FileObject*> open;
};

// Built once in static storage and never destroyed, since handles (a log closed by the
// exit clean-ups) may outlive other statics. An empty table owns no heap memory, so a
// module that is unloaded with every file closed leaves nothing behind.
ShareTable& Table() {
  alignas(ShareTable) static unsigned char storage[sizeof(ShareTable)];
  static ShareTable* table = new (storage) ShareTable;
  return *table;
}

bool HasData(uint32_t access) { return (access & (kGenericRead | kGenericWrite)) != 0; }

// Win32's rule for a new open (access, share) against one handle already open.
// Handles without read or write access (opened for their attributes) take no part.
bool SharingConflict(uint32_t access, uint32_t share, const FileObject& held) {
  if (!HasData(access) || !HasData(held.access)) return false;
  if ((access & kGenericRead) && !(held.shareMode & kFileShareRead)) return true;
  if ((access & kGenericWrite) && !(held.shareMode & kFileShareWrite)) return true;
  if ((held.access & kGenericRead) && !(share & kFileShareRead)) return true;
  if ((held.access & kGenericWrite) && !(share & kFileShareWrite)) return true;
  return false;
}

// ---- Across processes ----------------------------------------------------------------

// The marker bytes of the cross-process share check.
constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum Marker : off_t { kHasRead, kHasWrite, kDeniesRead, kDeniesWrite, kDeniesDelete };

// The one byte of `marker`, as a lock request of `type`.
struct flock MarkerByte(short type, Marker marker) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = 1;
  return lock;
}

// True when some other open of the file holds `marker`.
bool MarkerHeld(int fd, Marker marker) {
  struct flock query = MarkerByte(F_WRLCK, marker);
  return ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

bool HoldMarker(int fd, Marker marker) {
  struct flock lock = MarkerByte(F_RDLCK, marker);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Serialises the check-and-mark of one file across processes. It waits a little for
// another opener, but never for long: flock() on the file by some other program must
// not hang our opens (the check then runs without the gate).
class FileGate {
 public:
  explicit FileGate(int fd) : fd_(fd), held_(false) {
    for (int attempt = 0; attempt < 200 && !held_; ++attempt) {
      held_ = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (!held_ && errno != EWOULDBLOCK) break;
      if (!held_) {
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
      }
    }
  }
  ~FileGate() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  FileGate(const FileGate&) = delete;
  FileGate& operator=(const FileGate&) = delete;

 private:
  int fd_;
  bool held_;
};

// Checks the new handle against the other processes' handles and marks it. False on a
// sharing conflict. Marking needs a readable descriptor: a write-only handle gets a
// second, read-only one for its markers (kept in markerFd, closed with the handle).
bool MarkAcrossProcesses(FileObject& file) {
  file.markerFd = -1;
  if (!HasData(file.access)) return true;
  int markerFd = file.fd;
  if (!(file.access & kGenericRead)) {
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    markerFd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (markerFd < 0) return true;  // cannot mark: in-process checks only
  }
  FileGate gate(markerFd);
  const bool conflict = ((file.access & kGenericRead) && MarkerHeld(markerFd, kDeniesRead)) ||
                        ((file.access & kGenericWrite) && MarkerHeld(markerFd, kDeniesWrite)) ||
                        (!(file.shareMode & kFileShareRead) && MarkerHeld(markerFd, kHasRead)) ||
                        (!(file.shareMode & kFileShareWrite) && MarkerHeld(markerFd, kHasWrite));
  bool marked = !conflict;
  if (marked) {
    if (file.access & kGenericRead) marked = HoldMarker(markerFd, kHasRead) && marked;
    if (file.access & kGenericWrite) marked = HoldMarker(markerFd, kHasWrite) && marked;
    if (!(file.shareMode & kFileShareRead)) marked = HoldMarker(markerFd, kDeniesRead) && marked;
    if (!(file.shareMode & kFileShareWrite)) marked = HoldMarker(markerFd, kDeniesWrite) && marked;
    if (!(file.shareMode & kFileShareDelete))
      marked = HoldMarker(markerFd, kDeniesDelete) && marked;
  }
  if (markerFd != file.fd) {
    if (marked) {
      file.markerFd = markerFd;
    } else {
      ::close(markerFd);
    }
  }
  return !conflict;
}

// True when another process holds the file open without sharing delete. O_NONBLOCK
// keeps a FIFO from waiting for a writer (the descriptor is only used for its locks).
bool DeleteDeniedAcrossProcesses(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool denied;
  {
    FileGate gate(fd);
    denied = MarkerHeld(fd, kDeniesDelete);
  }
  ::close(fd);
  return denied;
}

}  // namespace

ShareTableLock::ShareTableLock() : guard_(Table().mutex) {}

bool ShareTableLock::Admit(FileObject* file) {
  file->markerFd = -1;
  auto range = Table().open.equal_range(FileKey(file->dev, file->ino));
  for (auto it = range.first; it != range.second; ++it) {
    if (SharingConflict(file->access, file->shareMode, *it->second)) return false;
  }
  // This process's handles first; the other processes' are asked only when these agree.
  return MarkAcrossProcesses(*file);
}

void ShareTableLock::List(FileObject* file) {
  Table().open.emplace(FileKey(file->dev, file->ino), file);
}

void ShareTableLock::Unlist(FileObject* file) {
  std::multimap<FileKey, FileObject*>& open = Table().open;
  auto range = open.equal_range(FileKey(file->dev, file->ino));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == file) {
      open.erase(it);
      return;
    }
  }
}

bool ShareTableLock::DeleteDenied(dev_t dev, ino_t ino, const std::string& native) {
  auto range = Table().open.equal_range(FileKey(dev, ino));
  for (auto it = range.first; it != range.second; ++it) {
    const FileObject& held = *it->second;
    if (HasData(held.access) && !(held.shareMode & kFileShareDelete)) return true;
  }
  return DeleteDeniedAcrossProcesses(native);
}

}  // namespace nq::platform
