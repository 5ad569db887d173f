// File and calendar times on POSIX with the results of the Win32 time calls.
//
// Calendar arithmetic runs on day numbers counted from 1 January 1970 in the proleptic
// Gregorian calendar (the one Win32 uses back to 1601), so no C-library time_t range
// limits what a file time can express. Only the time zone comes from the C library.
#include "platform/time.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/posix/posix_util.h"

namespace nq::platform {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

// Days since 1970-01-01 of a Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The Gregorian date of a day number since 1970-01-01.
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

// 0 = Sunday; 1970-01-01 was a Thursday.
unsigned WeekdayFromDays(int64_t z) {
  const int64_t w = (z + 4) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Seconds since 1970-01-01 of a calendar time, split into a day number and the
// seconds of the day.
void FillFromSeconds(int64_t seconds, uint16_t milliseconds, SystemTime* out) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint16_t>(month);
  out->dayOfWeek = static_cast<uint16_t>(WeekdayFromDays(days));
  out->day = static_cast<uint16_t>(day);
  out->hour = static_cast<uint16_t>(rest / 3600);
  out->minute = static_cast<uint16_t>(rest / 60 % 60);
  out->second = static_cast<uint16_t>(rest % 60);
  out->milliseconds = milliseconds;
}

void FillFromTm(const struct tm& tm, uint16_t milliseconds, SystemTime* out) {
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  out->second = static_cast<uint16_t>(tm.tm_sec);
  out->milliseconds = milliseconds;
}

}  // namespace

bool FileGetLastWriteTime(FileHandle file, FileTime* time) {
  if (FaultHit(Call::kGetFileTime)) return false;
  if (file == nullptr || time == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  struct stat st;
  if (::fstat(FileDescriptor(file), &st) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  const int64_t seconds = static_cast<int64_t>(st.st_mtim.tv_sec) + kEpochDifference;
  if (seconds < 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  *time = static_cast<FileTime>(seconds) * kTicksPerSecond +
          static_cast<FileTime>(st.st_mtim.tv_nsec / 100);
  return true;
}

bool FileTimeToSystemTime(FileTime time, SystemTime* out) {
  if (out == nullptr || time >= (FileTime{1} << 63)) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  const int64_t ticks = static_cast<int64_t>(time);
  const int64_t seconds = ticks / kTicksPerSecond - kEpochDifference;
  const auto ms = static_cast<uint16_t>(ticks % kTicksPerSecond / kTicksPerMillisecond);
  FillFromSeconds(seconds, ms, out);
  return true;
}

bool SystemTimeToLocalTime(const SystemTime& utc, SystemTime* local) {
  if (local == nullptr || utc.year < 1601 || utc.year > 30827 || utc.month < 1 || utc.month > 12 ||
      utc.day < 1 || utc.day > DaysInMonth(utc.year, utc.month) || utc.hour > 23 ||
      utc.minute > 59 || utc.second > 59 || utc.milliseconds > 999) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  const int64_t seconds = DaysFromCivil(utc.year, utc.month, utc.day) * kSecondsPerDay +
                          utc.hour * 3600 + utc.minute * 60 + utc.second;
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  ::tzset();  // TZ may have changed since the last call
  if (::localtime_r(&t, &tm) == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  FillFromTm(tm, utc.milliseconds, local);
  return true;
}

void CurrentSystemTimeUtc(SystemTime* out) {
  const time_t now = ::time(nullptr);
  struct tm tm;
  if (::gmtime_r(&now, &tm) == nullptr) {
    FillFromSeconds(static_cast<int64_t>(now), 0, out);
    return;
  }
  FillFromTm(tm, 0, out);
}

}  // namespace nq::platform
