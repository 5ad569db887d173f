// File times and calendar times, as the Win32 time calls have them.
//
// A FileTime counts 100-nanosecond intervals since 1 January 1601, UTC (FILETIME as one
// 64-bit number). A SystemTime is the 16-byte calendar record SYSTEMTIME: eight
// unsigned 16-bit numbers, year, month (1-12), day of week (0 = Sunday), day of month,
// hour, minute, second, milliseconds.
//
// Windows: GetFileTime, FileTimeToSystemTime, SystemTimeToTzSpecificLocalTime, and the
// C library's time and gmtime. POSIX: our own arithmetic on the same calendar (the
// proleptic Gregorian one), fstat for the file's time, and localtime_r for the zone,
// which follows TZ as the C library reads it.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace nq::platform {

using FileTime = uint64_t;

struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(SystemTime) == 16, "a system time is 16 bytes");

// The last-write time of an open file, as GetFileTime gives it (UTC). False with the
// thread's last error set when it cannot be had (also through the fault seam,
// Call::kGetFileTime). POSIX: the modification time, to 100 ns.
bool FileGetLastWriteTime(FileHandle file, FileTime* time);

// Converts a file time to a calendar time in the same (UTC) frame, as
// FileTimeToSystemTime does. False (kErrorInvalidParameter) for a time of 2^63 or more,
// which that call refuses; `out` is then unchanged.
bool FileTimeToSystemTime(FileTime time, SystemTime* out);

// Converts a UTC calendar time to the local time of the current time zone, with the
// daylight-saving rule that holds at that moment, as SystemTimeToTzSpecificLocalTime
// does for the active zone. The day of week of `utc` is not read; the result's is
// computed. Milliseconds pass through. False (kErrorInvalidParameter) for a month,
// day, hour, minute, second or millisecond out of range, or a year outside 1601-30827;
// `local` is then unchanged. POSIX: the zone is the one TZ names (read again on every
// call), or the system's when TZ is unset.
bool SystemTimeToLocalTime(const SystemTime& utc, SystemTime* local);

// The current time in UTC to the second, with milliseconds 0, as the C library's time
// and gmtime give it. Safe to call from several threads.
void CurrentSystemTimeUtc(SystemTime* out);

}  // namespace nq::platform
