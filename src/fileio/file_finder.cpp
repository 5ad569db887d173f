/*
 * Walks a platform directory search one entry at a time and answers queries from the record of the
 * entry it stands on. FindFirst opens the search and works out its directory, FindNext refills the
 * record, and valid_ tells the queries whether that record may be read. The handle outlives valid_
 * at the end of a search, so the two are tracked separately. Exists runs short searches of its own
 * and gives up the one in progress. A separate function derives the executable's directory.
 */
#include "fileio/file_finder.h"

#include <cstring>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/time.h"

namespace pf = nq::platform;

namespace {

constexpr size_t kPathChars = pf::kMaxPath - 1;

// The shared rule of the string queries.
bool CopyWhole(char* buffer, int32_t length, const char* text) {
  if (buffer == nullptr || length <= 0) return false;
  const size_t n = std::strlen(text);
  // Equality fails too, since the terminator needs a byte: "abcd" fits a length of 5 but not 4.
  if (n >= static_cast<size_t>(length)) return false;
  std::memcpy(buffer, text, n + 1);
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when anything matches `pattern`; the search is closed again at once.
bool AnyMatch(const char* pattern) {
  pf::FindData data;
  pf::FindHandle h = pf::FindStart(pattern, &data);
  if (h == nullptr) return false;
  pf::FindClose(h);
  return true;
}

}  // namespace

nqFileFinder::nqFileFinder() : findData_(), handle_(nullptr), valid_(0), separator_('\\') {
  std::memset(directory_, 0, sizeof(directory_));
}

nqFileFinder::~nqFileFinder() { Close(); }

// Leaves the record and directory_ as they were; with valid_ at 0 the queries do not read them.
void nqFileFinder::EndSearch() {
  valid_ = 0;
  if (handle_ != nullptr) {
    pf::FindClose(handle_);
    handle_ = nullptr;
  }
}

void nqFileFinder::Close() {
  EndSearch();
  std::memset(&findData_, 0, sizeof(findData_));
  std::memset(directory_, 0, sizeof(directory_));
}

bool nqFileFinder::FindFirst(const char* pattern) {
  Close();
  if (pattern == nullptr) pattern = "*.*";
  handle_ = pf::FindStart(pattern, &findData_);
  if (handle_ == nullptr) {
    // Kept across Close, so that the caller sees the search's own error whatever the clean-up does
    // to it.
    const uint32_t error = pf::GetThreadError();
    Close();
    pf::SetThreadError(error);
    return false;
  }
  if (pf::FullPath(directory_, pattern, sizeof(directory_)) == nullptr) {
    Close();
    pf::SetThreadError(pf::kErrorInvalidName);
    return false;
  }
  // Set only once both the entry and its directory are known; a failure above leaves no current
  // entry.
  valid_ = 1;
  char* back = std::strrchr(directory_, '\\');
  char* forward = std::strrchr(directory_, '/');
  // The later of the two separators wins: "C:\a/b*.txt" is cut at the slash, giving "C:\a", while
  // "C:\*.*" gives "C:".
  char* cut = (back == nullptr || (forward != nullptr && forward > back)) ? forward : back;
  if (cut != nullptr) *cut = '\0';
  return true;
}

bool nqFileFinder::FindNext() {
  if (handle_ == nullptr || valid_ == 0) return false;
  // Once this gives 0, further calls stop at the check above and do not touch the finished search.
  valid_ = pf::FindNext(handle_, &findData_) ? 1 : 0;
  return valid_ == 1;
}

bool nqFileFinder::Exists(const char* pattern) {
  EndSearch();
  if (pattern == nullptr) return false;
  if (AnyMatch(pattern)) return true;
  // A copy taken under the root directory's guard: another thread may set it meanwhile.
  char root[kRootDirectorySize] = {};
  if (!CopyRootDirectory(root) || root[0] == '\0') return false;
  char canonical[pf::kMaxPath];
  if (!pf::CanonicalizePath(canonical, pattern)) return false;
  char joined[pf::kMaxPath];
  const size_t rootLength = std::strlen(root);
  // No separator is put in between, because SetRootDirectory already ends the root with one when
  // there is room.
  std::memcpy(joined, root, rootLength);
  size_t rest = std::strlen(canonical);
  if (rest > kPathChars - rootLength) rest = kPathChars - rootLength;
  std::memcpy(joined + rootLength, canonical, rest);
  joined[rootLength + rest] = '\0';
  return AnyMatch(joined);
}

bool nqFileFinder::GetFileName(char* buffer, int32_t length) {
  if (valid_ == 0) return false;
  return CopyWhole(buffer, length, findData_.fileName);
}

bool nqFileFinder::GetFileTitle(char* buffer, int32_t length) {
  if (valid_ == 0) return false;
  char name[pf::kMaxPath];
  if (!GetFileName(name, sizeof(name))) return false;
  char title[pf::kMaxPath];
  pf::SplitPath(name, nullptr, nullptr, title, nullptr);
  return CopyWhole(buffer, length, title);
}

bool nqFileFinder::GetFilePath(char* buffer, int32_t length) {
  if (valid_ == 0 || directory_[0] == '\0' || buffer == nullptr || length <= 0) return false;
  const size_t dirLength = std::strlen(directory_);
  const bool needSeparator = !IsSeparator(directory_[dirLength - 1]);
  const size_t lead = dirLength + (needSeparator ? 1 : 0);
  // With "C:\a" and "b.txt", lead is 5 and the whole needs a length of 11; a length of 5 or less
  // fails here with the buffer untouched.
  if (lead >= static_cast<size_t>(length)) return false;
  std::memcpy(buffer, directory_, dirLength);
  if (needSeparator) buffer[dirLength] = separator_;
  buffer[lead] = '\0';
  const size_t nameLength = std::strlen(findData_.fileName);
  if (lead + nameLength >= static_cast<size_t>(length)) return false;
  std::memcpy(buffer + lead, findData_.fileName, nameLength + 1);
  return true;
}

bool nqFileFinder::GetDirectory(char* buffer, int32_t length) {
  if (valid_ == 0) return false;
  return CopyWhole(buffer, length, directory_);
}

uint64_t nqFileFinder::GetLength() {
  if (valid_ == 0) return 0;
  // Widened before the shift, which would otherwise lose the high half: high 1 and low 5 give
  // 4294967301.
  return (uint64_t{findData_.sizeHigh} << 32) | findData_.sizeLow;
}

bool nqFileFinder::GetTime(nqFileTime* time) {
  if (valid_ == 0 || time == nullptr) return false;
  const pf::FileTime written =
      (pf::FileTime{findData_.lastWriteTime[1]} << 32) | findData_.lastWriteTime[0];
  pf::SystemTime utc, local;
  if (!pf::FileTimeToSystemTime(written, &utc)) return false;
  if (!pf::SystemTimeToLocalTime(utc, &local)) return false;
  static_assert(sizeof(local) == sizeof(*time), "both are the 16-byte time record");
  // Reached only after both conversions succeed, so a failure leaves the caller's record
  // unchanged.
  std::memcpy(time, &local, sizeof(*time));
  return true;
}

bool nqFileFinder::IsDirectory() {
  return valid_ != 0 && (findData_.attributes & pf::kFileAttributeDirectory) != 0;
}

bool nqFileFinder::IsDots() { return IsDirectory() && findData_.fileName[0] == '.'; }

void GetModuleDirectory(char* buffer) {
  if (buffer == nullptr) return;
  const uint32_t n = pf::GetExecutablePath(buffer, pf::kMaxPath);
  if (n == 0) return;
  if (n >= static_cast<uint32_t>(pf::kMaxPath)) {
    // A cut name would give a wrong directory.
    buffer[0] = '\0';
    return;
  }
  // Stops just past the last separator: for "C:\app\x.exe" i goes from 12 to 7, and the text is
  // ended there as "C:\app\".
  size_t i = n;
  while (i > 0 && !IsSeparator(buffer[i - 1])) --i;
  // An i of 0 means no separator, and 1 means only a leading one; both give an empty string.
  if (i > 1) {
    buffer[i - 1] = '\\';
    buffer[i] = '\0';
  } else {
    buffer[0] = '\0';
  }
}
