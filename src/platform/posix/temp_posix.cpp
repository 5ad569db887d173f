// Temporary directory and names on POSIX with the results of GetTempPathA and
// GetTempFileNameA.
#include "platform/temp.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/path.h"

namespace nq::platform {
namespace {

// A backslash counts too, so a directory ending in one gets no extra '/'.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where a search for a free number starts: the clock's low bits, mixed with the
// process id so that two processes starting together rarely try the same numbers.
uint32_t StartingNumber() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // With a nanosecond clock the division leaves milliseconds; the multiplier spreads neighbouring
  // process ids apart before the low 16 bits are kept.
  const uint32_t mixed =
      static_cast<uint32_t>(ticks / 1000000) ^ (static_cast<uint32_t>(::getpid()) * 40503u);
  return mixed & 0xFFFF;
}

// The number has no leading zeros: 0x2A gives "2A.tmp".
void FormatName(const std::string& head, uint32_t number, char* out) {
  std::snprintf(out, kMaxPath, "%s%X.tmp", head.c_str(), static_cast<unsigned>(number));
}

}  // namespace

uint32_t GetTempDirectory(uint32_t length, char* buffer) {
  if (FaultHit(Call::kGetTempPath)) return 0;
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  if (!IsSeparator(dir.back())) dir += '/';
  const uint32_t size = static_cast<uint32_t>(dir.size());
  // "/tmp" becomes "/tmp/", 5 characters, so a length of 6 is enough and a length of 5 returns 6.
  if (buffer == nullptr || size + 1 > length) return size + 1;
  std::memcpy(buffer, dir.c_str(), size + 1);
  return size;
}

uint32_t MakeTempFileName(const char* directory, const char* prefix, uint32_t unique, char* out) {
  if (FaultHit(Call::kGetTempFileName)) return 0;
  if (directory == nullptr || out == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return 0;
  }
  // At most 13 bytes follow the directory: separator, 3 of prefix, 4 hex digits, ".tmp" and the
  // zero.
  if (std::strlen(directory) > static_cast<size_t>(kMaxPath - 14)) {
    SetThreadError(kErrorBufferOverflow);
    return 0;
  }
  std::string head = directory;
  if (head.empty() || !IsSeparator(head.back())) head += '/';
  if (prefix != nullptr) head.append(prefix, strnlen(prefix, 3));

  // Masking comes before the test, so 0x10000 counts as 0 and starts a search.
  unique &= 0xFFFF;
  if (unique != 0) {
    FormatName(head, unique, out);
    return unique;
  }
  uint32_t number = StartingNumber();
  // 0 is the failure result, so it is never used as a number.
  if (number == 0) number = 1;
  const uint32_t first = number;
  do {
    FormatName(head, number, out);
    // kCreateNew makes the test for a free name and its reservation one step.
    FileHandle file = FileOpen(out, kGenericWrite, 0, kCreateNew);
    if (file != nullptr) {
      FileClose(file);
      return number;
    }
    const uint32_t error = GetThreadError();
    // Only a taken name is worth another number; other errors end the search.
    if (error != kErrorFileExists && error != kErrorSharingViolation) break;
    number = (number + 1) & 0xFFFF;
    // 0xFFFF wraps to 1, so the loop ends after at most 65535 tries.
    if (number == 0) number = 1;
  } while (number != first);
  out[0] = '\0';
  return 0;
}

FileHandle FileOpenTemporary(const char* path) {
  return FileOpen(path, kGenericRead | kGenericWrite, kFileShareRead, kCreateAlways);
}

}  // namespace nq::platform
