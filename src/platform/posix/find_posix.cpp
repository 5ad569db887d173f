// Directory search on POSIX with the results of the Win32 find calls.
//
// A search reads the whole directory once, at its start: every entry whose name
// matches the pattern by the Win32 wildcard rules (find.h) is described from lstat()
// and kept, "." and ".." first and the rest in byte order; FindNext walks that list.
// So a search sees the directory as it was when it began, and its order does not
// depend on the file system.
#include "platform/find.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/posix/posix_util.h"

namespace nq::platform {

struct FindObject {
  std::vector<FindData> entries;
  size_t next;  // the entry FindNext hands out
};

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Win32 wildcard matching (find.h), over memoised positions so that many '*' in a
// pattern cost no more than its length times the name's.
class Matcher {
 public:
  // Both strings are held by reference and must outlive the matcher. The extra row and column
  // stand for the ends: pattern "*.c" against name "a.c" takes 4 * 4 = 16 cells.
  Matcher(const std::string& pattern, const std::string& name)
      : p_(pattern), n_(name), memo_((p_.size() + 1) * (n_.size() + 1), -1) {}

  bool Match() { return At(0, 0); }

 private:
  const std::string& p_;
  const std::string& n_;
  // -1 is not yet computed, 0 no match, 1 match.
  std::vector<signed char> memo_;

  // True when every character of the pattern from `i` on can match nothing.
  bool RestMatchesNothing(size_t i) const {
    for (; i < p_.size(); ++i) {
      if (p_[i] != '*') return false;
    }
    return true;
  }

  // Tells whether the pattern from i on matches the name from j on. The reference into memo_
  // survives the recursion because the vector is never resized, and each step moves to i + 1, so
  // no cell waits on itself.
  bool At(size_t i, size_t j) {
    signed char& m = memo_[i * (n_.size() + 1) + j];
    if (m < 0) m = Compute(i, j) ? 1 : 0;
    return m == 1;
  }

  // For "a.*" against "a", the letters match, then '.' meets the end of the name and the remaining
  // "*" can match nothing, so the result is true.
  bool Compute(size_t i, size_t j) {
    if (i == p_.size()) return j == n_.size();
    const char c = p_[i];
    const bool atEnd = j == n_.size();
    if (c == '*') {
      // k runs up to and including the name's length, so that '*' may swallow the whole rest.
      for (size_t k = j; k <= n_.size(); ++k) {
        if (At(i + 1, k)) return true;
      }
      return false;
    }
    if (c == '?') return !atEnd && At(i + 1, j + 1);
    if (c == '.') {
      if (!atEnd && n_[j] == '.' && At(i + 1, j + 1)) return true;
      return atEnd && RestMatchesNothing(i + 1);
    }
    return !atEnd && Upper(c) == Upper(n_[j]) && At(i + 1, j + 1);
  }
};

// FILETIME ticks (100 ns since 1601-01-01 UTC) of a POSIX time.
void PutTime(uint32_t out[2], const struct timespec& t) {
  // 134774 days of 86400 seconds. POSIX time 0 thus becomes 116444736000000000 ticks; times before
  // 1601 are clamped to 0.
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const int64_t sec = static_cast<int64_t>(t.tv_sec) + kSecondsFrom1601To1970;
  const uint64_t ticks =
      sec < 0 ? 0 : static_cast<uint64_t>(sec) * 10000000u + static_cast<uint64_t>(t.tv_nsec / 100);
  out[0] = static_cast<uint32_t>(ticks);
  out[1] = static_cast<uint32_t>(ticks >> 32);
}

// `st` must come from lstat(), or the link branch is never taken. The stat() here follows the
// link; a dangling one fails it and is reported without the directory bit.
uint32_t AttributesOf(const struct stat& st, const std::string& native) {
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    const bool dir = ::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return kFileAttributeReparsePoint | (dir ? kFileAttributeDirectory : 0u);
  }
  if (S_ISDIR(st.st_mode)) return kFileAttributeDirectory;
  // Directories have already returned, so a write-protected directory is not marked read-only.
  if (!(st.st_mode & S_IWUSR)) return kFileAttributeReadOnly;
  return kFileAttributeNormal;
}

// `name` must be at most 259 bytes: the copy at the end is unchecked and fills fileName with the
// terminating zero included. FindStart skips longer names.
void Describe(const std::string& name, const struct stat& st, const std::string& native,
              FindData* d) {
  std::memset(d, 0, sizeof(*d));
  d->attributes = AttributesOf(st, native);
  const uint64_t size =
      (S_ISREG(st.st_mode) && st.st_size > 0) ? static_cast<uint64_t>(st.st_size) : 0;
  // A file of 5368709120 bytes gives sizeHigh 1 and sizeLow 1073741824.
  d->sizeHigh = static_cast<uint32_t>(size >> 32);
  d->sizeLow = static_cast<uint32_t>(size);
  PutTime(d->creationTime, st.st_ctim);
  PutTime(d->lastAccessTime, st.st_atim);
  PutTime(d->lastWriteTime, st.st_mtim);
  std::memcpy(d->fileName, name.c_str(), name.size() + 1);
}

// Plain byte order would put a name such as "!a" before ".", so the two dot entries get ranks of
// their own.
int Rank(const char* name) {
  if (std::strcmp(name, ".") == 0) return 0;
  if (std::strcmp(name, "..") == 0) return 1;
  return 2;
}

bool EntryBefore(const FindData& a, const FindData& b) {
  const int ra = Rank(a.fileName), rb = Rank(b.fileName);
  if (ra != rb) return ra < rb;
  return std::strcmp(a.fileName, b.fileName) < 0;
}

// For opendir() ENOENT means that the directory itself is missing, hence "path not found" where
// ErrorFromErrno would say "file not found".
uint32_t MissingDirectoryError(int err) {
  if (err == ENOENT || err == ENOTDIR) return kErrorPathNotFound;
  return ErrorFromErrno(err);
}

}  // namespace

FindHandle FindStart(const char* pattern, FindData* data) {
  if (pattern == nullptr || data == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return nullptr;
  }
  if (pattern[0] == '\0' || std::strlen(pattern) >= static_cast<size_t>(kMaxPath)) {
    SetThreadError(pattern[0] == '\0' ? kErrorPathNotFound : kErrorFilenameTooLong);
    return nullptr;
  }
  const std::string whole(pattern);
  // Ends just past the last separator: "dir\*.txt" gives 4, splitting it into "dir\" and "*.txt".
  // 0 means no directory part.
  size_t sep = whole.size();
  while (sep > 0 && !IsSeparator(whole[sep - 1])) --sep;
  const std::string namePattern = whole.substr(sep);
  // The directory keeps its last separator, so that a pattern at the root finds "/".
  const std::string dir = sep == 0 ? std::string(".") : NativePath(whole.substr(0, sep).c_str());
  // A pattern that ends in a separator names no entry, so it fails before the directory is opened.
  if (namePattern.empty()) {
    SetThreadError(kErrorFileNotFound);
    return nullptr;
  }

  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    SetThreadError(MissingDirectoryError(errno));
    return nullptr;
  }
  FindObject* search = new (std::nothrow) FindObject();
  if (search == nullptr) {
    ::closedir(d);
    SetThreadError(kErrorNotEnoughMemory);
    return nullptr;
  }
  // The root already ends in '/', other directories may not; "." becomes "./".
  const std::string prefix = (dir.back() == '/') ? dir : dir + "/";
  while (struct dirent* e = ::readdir(d)) {
    const std::string name(e->d_name);
    if (name.size() >= static_cast<size_t>(kMaxPath)) continue;
    if (!Matcher(namePattern, name).Match()) continue;
    const std::string native = prefix + name;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) continue;  // gone since it was listed
    FindData entry;
    Describe(name, st, native, &entry);
    search->entries.push_back(entry);
  }
  ::closedir(d);
  // A returned handle therefore holds at least one entry, which the copy of entries[0] below
  // relies on.
  if (search->entries.empty()) {
    delete search;
    SetThreadError(kErrorFileNotFound);
    return nullptr;
  }
  std::sort(search->entries.begin(), search->entries.end(), EntryBefore);
  *data = search->entries[0];
  // Entry 0 has just gone to the caller, so FindNext continues with the second.
  search->next = 1;
  SetThreadError(kErrorSuccess);
  return search;
}

bool FindNext(FindHandle search, FindData* data) {
  if (search == nullptr || data == nullptr) {
    SetThreadError(kErrorInvalidHandle);
    return false;
  }
  // `next` stays at the end, so further calls keep failing the same way.
  if (search->next >= search->entries.size()) {
    SetThreadError(kErrorNoMoreFiles);
    return false;
  }
  *data = search->entries[search->next++];
  return true;
}

bool FindClose(FindHandle search) {
  if (search == nullptr) {
    SetThreadError(kErrorInvalidHandle);
    return false;
  }
  delete search;
  return true;
}

bool CreateDirectoryEntry(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    SetThreadError(kErrorPathNotFound);
    return false;
  }
  if (std::strlen(path) >= static_cast<size_t>(kMaxPath)) {
    SetThreadError(kErrorFilenameTooLong);
    return false;
  }
  const std::string native = NativePath(path);
  // The process's umask still removes bits from 0777.
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  const int err = errno;
  // mkdir() reports EEXIST for a file of that name too. The general table would give
  // kErrorFileExists instead.
  if (err == EEXIST) {
    SetThreadError(kErrorAlreadyExists);
  } else if (err == ENOENT || err == ENOTDIR) {
    SetThreadError(kErrorPathNotFound);
  } else {
    SetThreadError(ErrorFromErrno(err));
  }
  return false;
}

uint32_t GetEntryAttributes(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    SetThreadError(kErrorPathNotFound);
    return kInvalidFileAttributes;
  }
  const std::string native = NativePath(path);
  struct stat st;
  // lstat() does not follow a final link, so a dangling link still has attributes.
  if (::lstat(native.c_str(), &st) != 0) {
    const int err = errno;
    SetThreadError(err == ENOENT ? kErrorFileNotFound : MissingDirectoryError(err));
    return kInvalidFileAttributes;
  }
  return AttributesOf(st, native);
}

uint32_t GetExecutablePath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    SetThreadError(kErrorInsufficientBuffer);
    return 0;
  }
  char path[4096];
  // readlink() writes no terminating zero, so the code below works from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) {
    SetThreadErrorFromErrno();
    return 0;
  }
  const uint32_t length = static_cast<uint32_t>(n);
  // The zero needs a byte too: a 10-character path needs size 11. With size 10 the caller gets 9
  // characters and the result 10, which a path that fits can't return.
  if (length >= size) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = '\0';
    SetThreadError(kErrorInsufficientBuffer);
    return size;
  }
  std::memcpy(buffer, path, length);
  buffer[length] = '\0';
  SetThreadError(kErrorSuccess);
  return length;
}

}  // namespace nq::platform
