// File and calendar times: one table for both builds. On Win32 it runs against the real
// GetFileTime, FileTimeToSystemTime and SystemTimeToTzSpecificLocalTime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/time.h"
#include "support/test_support.h"

namespace {

using namespace nq::platform;

std::string Show(const SystemTime& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%u-%02u-%02u (%u) %02u:%02u:%02u.%03u", t.year, t.month, t.day,
                t.dayOfWeek, t.hour, t.minute, t.second, t.milliseconds);
  return b;
}

bool Same(const SystemTime& a, const SystemTime& b) { return Show(a) == Show(b); }

TEST(TimeTest, FileTimeToSystemTimeTable) {
  struct Case {
    FileTime in;
    SystemTime out;
  };
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {863999999999ULL, {1601, 1, 1, 1, 23, 59, 59, 999}},  // one tick before day 2
      {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {116444736012345678ULL, {1970, 1, 4, 1, 0, 0, 1, 234}},  // ms are cut, not rounded
      {125911583999990000ULL, {1999, 12, 5, 31, 23, 59, 59, 999}},
      {125963012967890000ULL, {2000, 2, 2, 29, 12, 34, 56, 789}},  // a leap day
      {132613667990000000ULL, {2021, 3, 0, 28, 0, 59, 59, 0}},
      {0x7FFFFFFFFFFFFFFFULL, {30828, 9, 4, 14, 2, 48, 5, 477}},  // the last time there is
  };
  for (const Case& c : cases) {
    SystemTime t{};
    ASSERT_TRUE(FileTimeToSystemTime(c.in, &t)) << c.in;
    EXPECT_TRUE(Same(t, c.out)) << c.in << ": " << Show(t) << " wanted " << Show(c.out);
  }
}

TEST(TimeTest, FileTimeFromTheTopHalfIsRefused) {
  const SystemTime before{1, 2, 3, 4, 5, 6, 7, 8};
  for (FileTime in : {0x8000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    SystemTime t = before;
    EXPECT_FALSE(FileTimeToSystemTime(in, &t)) << in;
    EXPECT_TRUE(Same(t, before));
  }
}

TEST(TimeTest, LastWriteTimeOfAnOpenFile) {
  nqtest::TempDir dir;
  const std::string path = dir.File("t.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, std::string("x")));
  const time_t now = std::time(nullptr);
  FileHandle f = FileOpen(path.c_str(), kGenericRead, kFileShareRead, kOpenExisting);
  ASSERT_NE(f, nullptr);
  FileTime written = 0;
  ASSERT_TRUE(FileGetLastWriteTime(f, &written));
  // Just written: within a minute of the clock, whatever the file system's resolution.
  const int64_t seconds = static_cast<int64_t>(written / 10000000ULL) - 11644473600LL;
  EXPECT_LT(std::llabs(seconds - static_cast<int64_t>(now)), 60);
  {
    ScopedFault fault(Call::kGetFileTime, 1, kErrorAccessDenied);
    EXPECT_FALSE(FileGetLastWriteTime(f, &written));
    EXPECT_EQ(GetThreadError(), kErrorAccessDenied);
  }
  EXPECT_TRUE(FileClose(f));
}

TEST(TimeTest, CurrentTimeIsTheClockInUtc) {
  const time_t before = std::time(nullptr);
  SystemTime t{};
  CurrentSystemTimeUtc(&t);
  const time_t after = std::time(nullptr);
  EXPECT_EQ(t.milliseconds, 0);
  bool matched = false;
  for (time_t s = before; s <= after && !matched; ++s) {
    const std::tm* g = std::gmtime(&s);
    matched = t.year == g->tm_year + 1900 && t.month == g->tm_mon + 1 && t.day == g->tm_mday &&
              t.dayOfWeek == g->tm_wday && t.hour == g->tm_hour && t.minute == g->tm_min &&
              t.second == g->tm_sec;
  }
  EXPECT_TRUE(matched) << Show(t);
}

TEST(TimeTest, LocalTimeRefusesWhatIsNoTime) {
  const SystemTime bad[] = {
      // (29 February of a common year is left out: the Wine build takes it.)
      {2021, 0, 0, 1, 0, 0, 0, 0},  {2021, 13, 0, 1, 0, 0, 0, 0},   {2021, 4, 0, 31, 0, 0, 0, 0},
      {2021, 1, 0, 0, 0, 0, 0, 0},  {2021, 1, 0, 1, 24, 0, 0, 0},   {2021, 1, 0, 1, 0, 60, 0, 0},
      {2021, 1, 0, 1, 0, 0, 60, 0}, {2021, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const SystemTime& in : bad) {
    const SystemTime before{1, 2, 3, 4, 5, 6, 7, 8};
    SystemTime out = before;
    EXPECT_FALSE(SystemTimeToLocalTime(in, &out)) << Show(in);
    EXPECT_TRUE(Same(out, before)) << Show(in);
  }
}

// Runs only in the CTest entry that sets TZ to central European time (see
// tests/cmake/platform_time.cmake); with any other zone it has nothing to compare with.
TEST(TimeTest, LocalTimeFollowsTheZoneAndItsDaylightRule) {
  const char* zone = std::getenv("NQ_TEST_ZONE");
  if (zone == nullptr || std::string(zone) != "CET") GTEST_SKIP() << "needs TZ of CET";
  struct Case {
    SystemTime utc;
    SystemTime local;
  };
  const Case cases[] = {
      // Winter: one hour ahead; the weekday given is not read.
      {{2021, 1, 6, 15, 12, 0, 0, 250}, {2021, 1, 5, 15, 13, 0, 0, 250}},
      // Summer: two hours ahead.
      {{2021, 7, 0, 1, 12, 30, 15, 0}, {2021, 7, 4, 1, 14, 30, 15, 0}},
      // Into the next day and year.
      {{2021, 12, 5, 31, 23, 30, 0, 0}, {2022, 1, 6, 1, 0, 30, 0, 0}},
      // The spring change at 01:00 UTC: 01:59:59 is followed by 03:00:00.
      {{2021, 3, 0, 28, 0, 59, 59, 0}, {2021, 3, 0, 28, 1, 59, 59, 0}},
      {{2021, 3, 0, 28, 1, 0, 0, 0}, {2021, 3, 0, 28, 3, 0, 0, 0}},
      // The autumn change at 01:00 UTC: 02:59:59 summer time, then 02:00:00 winter time.
      {{2021, 10, 0, 31, 0, 59, 59, 0}, {2021, 10, 0, 31, 2, 59, 59, 0}},
      {{2021, 10, 0, 31, 1, 0, 0, 0}, {2021, 10, 0, 31, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SystemTime out{};
    ASSERT_TRUE(SystemTimeToLocalTime(c.utc, &out)) << Show(c.utc);
    EXPECT_TRUE(Same(out, c.local))
        << Show(c.utc) << " gave " << Show(out) << " wanted " << Show(c.local);
  }
}

}  // namespace
