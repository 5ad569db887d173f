// Files on POSIX with the results of the Win32 file calls.
//
// Share modes: every open handle is listed in one process-wide table under the
// (st_dev, st_ino) of its file, with its access and share mode. An open is checked
// against every handle already listed for the same file, exactly as Win32 checks it,
// before anything is truncated; a conflict fails with kErrorSharingViolation.
//
// Across processes the same rule is kept with open-file-description locks (which
// belong to one open of the file, not to the process, and vanish when it is closed):
// each handle holds shared locks on marker bytes far past any real data, one for each
// access it has and one for each access it denies. An open asks whether a marker it
// collides with is held, while holding flock() on the file so that two processes do
// not check and mark at the same time. Where the file system has no such locks, share
// modes hold within the process only.
//
// Dispositions that create are run as "open the existing file, or else create it
// exclusively", so that we know whether the file was already there (Win32 then says
// kErrorAlreadyExists) and never truncate a file that a share mode protects.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "platform/posix/posix_util.h"

namespace nq::platform {

struct FileObject {
  int fd;
  uint32_t access;
  uint32_t shareMode;
  dev_t dev;
  ino_t ino;
  int markerFd;  // the descriptor holding the cross-process markers: fd, another, or -1
};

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

// Win32's rule for a new open (access, share) against one handle already open.
// Handles without read or write access (opened for their attributes) take no part.
bool SharingConflict(uint32_t access, uint32_t share, const FileObject& held) {
  if (!(access & (kGenericRead | kGenericWrite)) ||
      !(held.access & (kGenericRead | kGenericWrite))) {
    return false;
  }
  if ((access & kGenericRead) && !(held.shareMode & kFileShareRead)) return true;
  if ((access & kGenericWrite) && !(held.shareMode & kFileShareWrite)) return true;
  if ((held.access & kGenericRead) && !(share & kFileShareRead)) return true;
  if ((held.access & kGenericWrite) && !(share & kFileShareWrite)) return true;
  return false;
}

// The ANSI file calls take at most MAX_PATH characters (Wine lets exactly 260 pass).
bool TooLong(const char* path) { return std::strlen(path) > static_cast<size_t>(kMaxPath); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// The path as the kernel is to see it: '/' between the elements, and "." and ".."
// resolved by name first, as Win32 resolves them before it looks at the disk, so that
// "none/../f" is "f" whether or not "none" exists or is a directory. A ".." at the
// start of a relative path stays (it climbs above the current directory); at the root
// it stays there. A trailing separator is kept; an empty result is ".".
std::string NativePath(const char* path) {
  const bool absolute = IsSeparator(path[0]);
  std::vector<std::string> elements;
  std::string element;
  for (const char* p = path;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) {
      element += *p;
      continue;
    }
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!absolute) {
        elements.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    element.clear();
    if (*p == '\0') break;
  }
  std::string native = absolute ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) native += '/';
    native += elements[i];
  }
  const size_t length = std::strlen(path);
  if (!elements.empty() && IsSeparator(path[length - 1])) native += '/';
  if (native.empty()) native = ".";
  return native;
}

namespace {

// ENOENT means "file not found" when the directory exists and "path not found" when
// it does not, as Win32 distinguishes them.
uint32_t MissingError(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return kErrorFileNotFound;
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  return kErrorFileNotFound;
}

uint32_t OpenError(int err, const std::string& path) {
  if (err == ENOENT) return MissingError(path);
  return ErrorFromErrno(err);
}

// The marker bytes of the cross-process share check.
constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum Marker : off_t { kHasRead, kHasWrite, kDeniesRead, kDeniesWrite, kDeniesDelete };

bool HasData(uint32_t access) { return (access & (kGenericRead | kGenericWrite)) != 0; }

// True when some other open of the file holds `marker`.
bool MarkerHeld(int fd, Marker marker) {
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = kMarkerBase + marker;
  query.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

bool HoldMarker(int fd, Marker marker) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = 1;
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
  bool held() const { return held_; }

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

// O_NONBLOCK only keeps a FIFO from blocking the open; it is cleared right after.
int OpenFlags(uint32_t access) {
  const bool r = access & kGenericRead, w = access & kGenericWrite;
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (r && w) {
    flags |= O_RDWR;
  } else if (w) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  return flags;
}

// Closes the descriptors of a handle that never reached the share table, and frees it.
void Discard(FileObject* file) {
  if (file->markerFd >= 0) ::close(file->markerFd);
  ::close(file->fd);
  delete file;
}

bool Truncate(const FileObject& f, const std::string& path) {
  const int rc = (f.access & kGenericWrite) ? ::ftruncate(f.fd, 0) : ::truncate(path.c_str(), 0);
  return rc == 0;
}

}  // namespace

FileHandle FileOpen(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition) {
  if (FaultHit(Call::kCreateFile)) return nullptr;
  if (path == nullptr || path[0] == '\0') {
    SetThreadError(kErrorPathNotFound);
    return nullptr;
  }
  if (TooLong(path)) {
    SetThreadError(kErrorFilenameTooLong);
    return nullptr;
  }
  if (disposition < kCreateNew || disposition > kTruncateExisting) {
    SetThreadError(kErrorInvalidParameter);
    return nullptr;
  }
  const std::string native = NativePath(path);
  const int flags = OpenFlags(access);

  // Open the existing file, or else create it exclusively; retry if it came or went.
  int fd = -1;
  bool existed = false;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (disposition != kCreateNew) {
      fd = ::open(native.c_str(), flags);
      if (fd >= 0) {
        existed = true;
        break;
      }
      if (errno != ENOENT || disposition == kOpenExisting || disposition == kTruncateExisting) {
        SetThreadError(OpenError(errno, native));
        return nullptr;
      }
    }
    fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST || disposition == kCreateNew) {
      SetThreadError(OpenError(errno, native));
      return nullptr;
    }
  }
  if (fd < 0) {
    SetThreadError(kErrorSharingViolation);
    return nullptr;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    SetThreadErrorFromErrno();
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetThreadError(kErrorAccessDenied);
    return nullptr;
  }

  FileObject* file = new FileObject{fd, access, shareMode, st.st_dev, st.st_ino, -1};
  ShareTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    const FileKey key(st.st_dev, st.st_ino);
    auto range = table.open.equal_range(key);
    bool conflict = false;
    for (auto it = range.first; it != range.second && !conflict; ++it) {
      conflict = SharingConflict(access, shareMode, *it->second);
    }
    // This process's handles first; the other processes' are asked only when these agree.
    if (conflict || !MarkAcrossProcesses(*file)) {
      Discard(file);
      SetThreadError(kErrorSharingViolation);
      return nullptr;
    }
    if (existed && (disposition == kCreateAlways || disposition == kTruncateExisting) &&
        !Truncate(*file, native)) {
      SetThreadErrorFromErrno();
      Discard(file);
      return nullptr;
    }
    table.open.emplace(key, file);
  }
  const bool reportExisting =
      existed && (disposition == kCreateAlways || disposition == kOpenAlways);
  SetThreadError(reportExisting ? kErrorAlreadyExists : kErrorSuccess);
  return file;
}

bool FileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (FaultHit(Call::kReadFile)) return false;
  count = FaultTransferLimit(Call::kReadFile, count);
  if (!(file->access & kGenericRead)) {
    SetThreadError(kErrorAccessDenied);
    return false;
  }
  char* p = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    const ssize_t n = ::read(file->fd, p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetThreadErrorFromErrno();
      *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  *done = total;
  return true;
}

bool FileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (FaultHit(Call::kWriteFile)) return false;
  count = FaultTransferLimit(Call::kWriteFile, count);
  if (!(file->access & kGenericWrite)) {
    SetThreadError(kErrorAccessDenied);
    return false;
  }
  const char* p = static_cast<const char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    const ssize_t n = ::write(file->fd, p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetThreadErrorFromErrno();
      *done = total;
      return false;
    }
    total += static_cast<uint32_t>(n);
  }
  *done = total;
  return true;
}

bool FileSeek(FileHandle file, int64_t distance, uint32_t origin, uint64_t* position) {
  if (FaultHit(Call::kSetFilePointer)) return false;
  int64_t base = 0;
  switch (origin) {
    case kFileBegin:
      break;
    case kFileCurrent: {
      const off_t now = ::lseek(file->fd, 0, SEEK_CUR);
      if (now < 0) {
        SetThreadErrorFromErrno();
        return false;
      }
      base = now;
      break;
    }
    case kFileEnd: {
      struct stat st;
      if (::fstat(file->fd, &st) != 0) {
        SetThreadErrorFromErrno();
        return false;
      }
      base = st.st_size;
      break;
    }
    default:
      SetThreadError(kErrorInvalidParameter);
      return false;
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  if (target < 0) {
    SetThreadError(kErrorNegativeSeek);
    return false;
  }
  const off_t now = ::lseek(file->fd, static_cast<off_t>(target), SEEK_SET);
  if (now < 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  if (position) *position = static_cast<uint64_t>(now);
  return true;
}

bool FileGetSize(FileHandle file, uint64_t* size) {
  if (FaultHit(Call::kGetFileSize)) return false;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileSetEnd(FileHandle file) {
  if (FaultHit(Call::kSetEndOfFile)) return false;
  if (!(file->access & kGenericWrite)) {
    SetThreadError(kErrorAccessDenied);
    return false;
  }
  const off_t now = ::lseek(file->fd, 0, SEEK_CUR);
  if (now < 0 || ::ftruncate(file->fd, now) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  return true;
}

bool FileFlush(FileHandle file) {
  if (FaultHit(Call::kFlushFileBuffers)) return false;
  if (!(file->access & kGenericWrite)) {
    SetThreadError(kErrorAccessDenied);
    return false;
  }
  if (::fdatasync(file->fd) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  return true;
}

bool FileClose(FileHandle file) {
  if (FaultHit(Call::kCloseHandle)) return false;
  ShareTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto range = table.open.equal_range(FileKey(file->dev, file->ino));
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == file) {
        table.open.erase(it);
        break;
      }
    }
  }
  if (file->markerFd >= 0) ::close(file->markerFd);
  const int rc = ::close(file->fd);
  const int err = errno;
  delete file;
  if (rc != 0 && err != EINTR) {
    SetThreadError(ErrorFromErrno(err));
    return false;
  }
  return true;
}

int FileDescriptor(FileHandle file) { return file->fd; }

bool FileDelete(const char* path) {
  if (FaultHit(Call::kDeleteFile)) return false;
  if (path == nullptr || path[0] == '\0') {
    SetThreadError(kErrorPathNotFound);
    return false;
  }
  if (TooLong(path)) {
    SetThreadError(kErrorFilenameTooLong);
    return false;
  }
  const std::string native = NativePath(path);
  ShareTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetThreadError(OpenError(errno, native));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    SetThreadError(kErrorAccessDenied);
    return false;
  }
  auto range = table.open.equal_range(FileKey(st.st_dev, st.st_ino));
  for (auto it = range.first; it != range.second; ++it) {
    const FileObject& held = *it->second;
    if ((held.access & (kGenericRead | kGenericWrite)) && !(held.shareMode & kFileShareDelete)) {
      SetThreadError(kErrorSharingViolation);
      return false;
    }
  }
  if (DeleteDeniedAcrossProcesses(native)) {
    SetThreadError(kErrorSharingViolation);
    return false;
  }
  if (::unlink(native.c_str()) != 0) {
    SetThreadError(OpenError(errno, native));
    return false;
  }
  return true;
}

}  // namespace nq::platform
