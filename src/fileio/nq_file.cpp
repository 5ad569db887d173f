// nqFile over the platform file layer, and the process-wide root directory and
// mounted archive.
//
// The root directory is read and written whole under its own lock, so an open never
// joins part of one root with part of another; opens copy it out only when they come
// to the third attempt. The mounted archive is an atomic pointer that each operation
// reads once.
//
// A member handle is only ever given back to the archive that produced it, and only
// while that archive is mounted; once it is unmounted, Read, Tell and Seek on the
// member fail and Close just forgets the handle. Nothing of a member reaches the OS.
#include "fileio/nq_file.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/autolock.h"
#include "platform/file.h"
#include "platform/path.h"

namespace pf = nq::platform;

namespace {

constexpr size_t kPathChars = pf::kMaxPath - 1;  // characters a path buffer holds
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// Guarded by RootLock().
char g_rootDirectory[pf::kMaxPath];
std::atomic<nqArchiveMembers*> g_currentArchive{nullptr};

std::mutex& RootLock() {
  static std::mutex lock;
  return lock;
}

struct OpenParameters {
  uint32_t access;
  uint32_t shareMode;
  uint32_t disposition;
};

OpenParameters ParametersFor(uint32_t mode) {
  const uint32_t readWrite = pf::kGenericRead | pf::kGenericWrite;
  const uint32_t shareBoth = pf::kFileShareRead | pf::kFileShareWrite;
  if (mode <= 1) return {pf::kGenericRead, shareBoth, pf::kOpenExisting};
  if (mode <= 3) return {readWrite, pf::kFileShareRead, pf::kCreateAlways};
  if (mode <= 7) return {readWrite, pf::kFileShareRead, pf::kOpenAlways};
  return {readWrite, shareBoth, pf::kOpenExisting};
}

// Copies at most kPathChars characters of `src`, always terminated.
void CopyCut(char* dst, const char* src) {
  size_t n = std::strlen(src);
  if (n > kPathChars) n = kPathChars;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

nqFile::nqFile() : fromArchive_(0), handle_(nullptr), time_(), size_(0), archive_(nullptr) {
  path_[0] = '\0';
}

nqFile::nqFile(const char* path, uint32_t mode) : nqFile() { Open(path, mode); }

nqFile::~nqFile() {
  // Close, as far as a destructor may: when the lock cannot be taken the file is closed
  // without it (nobody else may use an object that is being destroyed), and nothing
  // that could throw leaves here.
  nqAutoLock lock(&lock_, false);
  lock.LockNoThrow();
  if (handle_ == nullptr) return;
  if (!fromArchive_) pf::FileFlush(static_cast<pf::FileHandle>(handle_));  // Flush's work
  try {
    GiveBackHandle();
  } catch (unsigned long) {
    // The archive could not take its own lock to close the member; the handle goes
    // with the object.
  }
}

nqArchiveMembers* nqFile::MemberArchive() const {
  return (archive_ != nullptr && archive_ == g_currentArchive.load(std::memory_order_acquire))
             ? archive_
             : nullptr;
}

bool nqFile::Open(const char* path, uint32_t mode) {
  Close();
  if (path == nullptr || path[0] == '\0') return false;
  nqAutoLock lock(&lock_);
  // Another thread's Open may have got in between the Close above and the lock: what
  // it opened is closed here rather than overwritten and leaked.
  Close();
  const OpenParameters p = ParametersFor(mode);

  // First attempt: the caller's path as it is.
  pf::FileHandle file = pf::FileOpen(path, p.access, p.shareMode, p.disposition);
  if (file != nullptr) {
    CopyCut(path_, path);
  } else {
    // Second attempt: a member of the mounted archive.
    if (nqArchiveMembers* archive = g_currentArchive.load(std::memory_order_acquire)) {
      if (void* member = archive->OpenMember(path, nullptr)) {
        CopyCut(path_, path);
        fromArchive_ = 1;
        archive_ = archive;
        handle_ = member;
        size_ = archive->GetMemberSize(member);
        return true;
      }
    }
    // Third attempt: the root directory joined with the canonical path. A path that
    // cannot be canonicalised, or a join that does not fit, is not tried: a cut name
    // would open some other file.
    char canonical[pf::kMaxPath];
    if (pf::CanonicalizePath(canonical, path)) {
      char root[pf::kMaxPath];
      CopyRootDirectory(root);
      const size_t rootLength = std::strlen(root);
      const size_t nameLength = std::strlen(canonical);
      if (rootLength + nameLength <= kPathChars) {
        char joined[pf::kMaxPath];
        std::memcpy(joined, root, rootLength);
        std::memcpy(joined + rootLength, canonical, nameLength + 1);
        file = pf::FileOpen(joined, p.access, p.shareMode, p.disposition);
        if (file != nullptr) std::memcpy(path_, joined, rootLength + nameLength + 1);
      }
    }
    // Nothing was stored yet: the object is still as Close left it.
    if (file == nullptr) return false;
  }
  handle_ = file;

  // Sizes are 32-bit: a file of 4 GiB or more is refused, as is one whose size cannot
  // be read.
  uint64_t size = 0;
  if (!pf::FileGetSize(file, &size) || (size >> 32) != 0) {
    Close();
    return false;
  }
  size_ = static_cast<uint32_t>(size);
  return true;
}

bool nqFile::OpenRead(const char* path) { return Open(path, kOpenModeRead); }
bool nqFile::OpenWrite(const char* path) { return Open(path, kOpenModeReadWrite); }
bool nqFile::OpenForRead(const char* path) { return Open(path, kOpenModeRead); }
bool nqFile::OpenForWrite(const char* path) { return Open(path, kOpenModeReadWrite); }

void nqFile::Close() {
  nqAutoLock lock(&lock_);
  if (handle_ == nullptr) return;
  Flush();
  GiveBackHandle();
}

void nqFile::GiveBackHandle() {
  if (fromArchive_) {
    if (nqArchiveMembers* archive = MemberArchive()) archive->CloseMember(handle_);
  } else {
    pf::FileClose(static_cast<pf::FileHandle>(handle_));
  }
  handle_ = nullptr;
  size_ = 0;
  fromArchive_ = 0;
  archive_ = nullptr;
  path_[0] = '\0';
  time_ = nqFileTime();
}

bool nqFile::Read(void* buffer, int32_t count) {
  nqAutoLock lock(&lock_);
  // A negative count would reach the OS as a count of nearly 4 GiB.
  if (buffer == nullptr || handle_ == nullptr || count < 0) return false;
  const uint32_t wanted = static_cast<uint32_t>(count);
  uint32_t done = 0;
  if (fromArchive_) {
    nqArchiveMembers* archive = MemberArchive();
    if (archive == nullptr) return false;
    done = wanted;
    return archive->ReadMember(handle_, buffer, &done) && done == wanted;
  }
  return pf::FileRead(static_cast<pf::FileHandle>(handle_), buffer, wanted, &done) &&
         done == wanted;
}

bool nqFile::Write(const void* buffer, int32_t count) {
  nqAutoLock lock(&lock_);
  if (buffer == nullptr || handle_ == nullptr || fromArchive_ || count < 0) return false;
  const uint32_t wanted = static_cast<uint32_t>(count);
  uint32_t done = 0;
  return pf::FileWrite(static_cast<pf::FileHandle>(handle_), buffer, wanted, &done) &&
         done == wanted;
}

void nqFile::Flush() {
  nqAutoLock lock(&lock_);
  if (handle_ == nullptr || fromArchive_) return;
  pf::FileFlush(static_cast<pf::FileHandle>(handle_));
}

uint32_t nqFile::Tell() {
  nqAutoLock lock(&lock_);
  if (handle_ == nullptr) return 0;
  if (fromArchive_) {
    nqArchiveMembers* archive = MemberArchive();
    return archive ? archive->GetMemberPosition(handle_) : kNoPosition;
  }
  uint64_t position = 0;
  if (!pf::FileSeek(static_cast<pf::FileHandle>(handle_), 0, pf::kFileCurrent, &position) ||
      (position >> 32) != 0) {
    return kNoPosition;
  }
  return static_cast<uint32_t>(position);
}

bool nqFile::Seek(int32_t distance, uint32_t origin) {
  nqAutoLock lock(&lock_);
  if (origin > 2 || handle_ == nullptr) return false;
  if (fromArchive_) {
    nqArchiveMembers* archive = MemberArchive();
    return archive != nullptr && archive->SeekMember(handle_, distance, origin);
  }
  return pf::FileSeek(static_cast<pf::FileHandle>(handle_), static_cast<int64_t>(distance), origin,
                      nullptr);
}

bool nqFile::SeekToBegin() { return Seek(0, 0); }
bool nqFile::SeekToEnd() { return Seek(0, 2); }

bool nqFile::GetName(char* buffer, int32_t length) {
  if (length <= 0 || buffer == nullptr) return false;
  nqAutoLock lock(&lock_);
  size_t n = std::strlen(path_);
  if (n > static_cast<size_t>(length) - 1) n = static_cast<size_t>(length) - 1;
  std::memcpy(buffer, path_, n);
  buffer[n] = '\0';
  return true;
}

bool nqFile::IsEOF() {
  nqAutoLock lock(&lock_);
  if (handle_ == nullptr) return true;
  const uint32_t position = Tell();
  return position == kNoPosition || position >= size_;
}

uint32_t nqFile::GetSize() {
  nqAutoLock lock(&lock_);
  return handle_ == nullptr ? 0 : size_;
}

bool nqFile::SetLength(int32_t length) {
  nqAutoLock lock(&lock_);
  if (handle_ == nullptr || fromArchive_) return false;
  pf::FileHandle file = static_cast<pf::FileHandle>(handle_);
  // The end is set only where the move got to: after a failed move the pointer is
  // somewhere else, and ending the file there would cut off data.
  if (!pf::FileSeek(file, static_cast<int64_t>(length), pf::kFileBegin, nullptr)) return false;
  return pf::FileSetEnd(file);
}

nqFileTime nqFile::GetTime() {
  nqAutoLock lock(&lock_);
  return time_;
}

void SetRootDirectory(const char* path) {
  // Built aside, then stored whole.
  char root[pf::kMaxPath];
  root[0] = '\0';
  if (path != nullptr && path[0] != '\0') {
    CopyCut(root, path);
    const size_t n = std::strlen(root);
    const char last = root[n - 1];
    if (n < kPathChars && last != '\\' && last != '/') {
      root[n] = '\\';
      root[n + 1] = '\0';
    }
  }
  std::lock_guard<std::mutex> guard(RootLock());
  std::memcpy(g_rootDirectory, root, std::strlen(root) + 1);
}

bool CopyRootDirectory(char out[kRootDirectorySize]) {
  std::lock_guard<std::mutex> guard(RootLock());
  std::memcpy(out, g_rootDirectory, std::strlen(g_rootDirectory) + 1);
  return out[0] != '\0';
}

void MountArchive(nqArchiveMembers* archive) {
  g_currentArchive.store(archive, std::memory_order_release);
}
void UnmountArchive() { g_currentArchive.store(nullptr, std::memory_order_release); }
nqArchiveMembers* GetMountedArchive() { return g_currentArchive.load(std::memory_order_acquire); }
