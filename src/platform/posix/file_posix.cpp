// Files on POSIX with the results of the Win32 file calls.
//
// Share modes are kept by the share table (posix/share_table_posix.h): an open is
// admitted there before anything is truncated, and a delete asks it first. Paths reach
// the kernel as NativePath gives them (posix/path_posix.cpp).
//
// Dispositions that create are run as "open the existing file, or else create it
// exclusively", so that we know whether the file was already there (Win32 then says
// kErrorAlreadyExists) and never truncate a file that a share mode protects.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/path.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/share_table_posix.h"

namespace nq::platform {
namespace {

// The ANSI file calls take at most MAX_PATH characters (Wine lets exactly 260 pass).
bool TooLong(const char* path) { return std::strlen(path) > static_cast<size_t>(kMaxPath); }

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

// What a failed open or stat of `path` (within the length the ANSI calls take) says.
// A name longer than the file system allows (ENAMETOOLONG) cannot be there, and Win32
// says just that of it: "file not found", or "path not found" for a directory's name.
uint32_t OpenError(int err, const std::string& path) {
  if (err == ENOENT || err == ENAMETOOLONG) return MissingError(path);
  return ErrorFromErrno(err);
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
  {
    ShareTableLock table;
    if (!table.Admit(file)) {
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
    table.List(file);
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
  ShareTableLock().Unlist(file);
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
  ShareTableLock table;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetThreadError(OpenError(errno, native));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    SetThreadError(kErrorAccessDenied);
    return false;
  }
  if (table.DeleteDenied(st.st_dev, st.st_ino, native)) {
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
