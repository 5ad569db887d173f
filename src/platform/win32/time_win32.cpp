/*
 * Converts between the portable time types and the Win32 records around each system call. A file
 * time is joined from or split into two 32-bit halves, and a calendar time is copied field by
 * field. Converted results go through a local record and reach the caller after success, so a
 * failed conversion leaves the output unchanged. The current time comes from the C library
 * instead.
 */
#include "platform/time.h"

#include <ctime>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/win32/win32_util.h"

namespace nq::platform {
namespace {

static_assert(sizeof(SYSTEMTIME) == sizeof(SystemTime), "the same calendar record");

SYSTEMTIME ToNative(const SystemTime& t) {
  SYSTEMTIME s;
  s.wYear = t.year;
  s.wMonth = t.month;
  s.wDayOfWeek = t.dayOfWeek;
  s.wDay = t.day;
  s.wHour = t.hour;
  s.wMinute = t.minute;
  s.wSecond = t.second;
  s.wMilliseconds = t.milliseconds;
  return s;
}

SystemTime FromNative(const SYSTEMTIME& s) {
  // The values are positional, so they must follow SystemTime's order, where the day of week comes
  // before the day.
  return SystemTime{s.wYear, s.wMonth,  s.wDayOfWeek, s.wDay,
                    s.wHour, s.wMinute, s.wSecond,    s.wMilliseconds};
}

}  // namespace

bool FileGetLastWriteTime(FileHandle file, FileTime* time) {
  if (FaultHit(Call::kGetFileTime)) return false;
  if (file == nullptr || time == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FILETIME written;
  // The two nulls skip the creation and last-access times.
  if (!::GetFileTime(reinterpret_cast<HANDLE>(file), nullptr, nullptr, &written)) return false;
  *time = (static_cast<FileTime>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return true;
}

bool FileTimeToSystemTime(FileTime time, SystemTime* out) {
  if (out == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FILETIME ft;
  // The cast keeps the low 32 bits; the shift below supplies the high ones.
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  SYSTEMTIME s;
  if (!::FileTimeToSystemTime(&ft, &s)) return false;
  *out = FromNative(s);
  return true;
}

bool SystemTimeToLocalTime(const SystemTime& utc, SystemTime* local) {
  if (local == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const SYSTEMTIME in = ToNative(utc);
  SYSTEMTIME out;
  // A null zone means the currently active one.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &in, &out)) return false;
  *local = FromNative(out);
  return true;
}

void CurrentSystemTimeUtc(SystemTime* out) {
  // The run-time library keeps gmtime's result per thread.
  const time_t now = ::time(nullptr);
  const struct tm* tm = ::gmtime(&now);
  // The fallback is midnight on 1 January 1970, a Thursday, hence day of week 4.
  if (tm == nullptr) {
    *out = SystemTime{1970, 1, 4, 1, 0, 0, 0, 0};
    return;
  }
  // tm counts years from 1900 and months from 0: May 2024 is 124 and 4.
  out->year = static_cast<uint16_t>(tm->tm_year + 1900);
  out->month = static_cast<uint16_t>(tm->tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(tm->tm_wday);
  out->day = static_cast<uint16_t>(tm->tm_mday);
  out->hour = static_cast<uint16_t>(tm->tm_hour);
  out->minute = static_cast<uint16_t>(tm->tm_min);
  out->second = static_cast<uint16_t>(tm->tm_sec);
  out->milliseconds = 0;
}

}  // namespace nq::platform
