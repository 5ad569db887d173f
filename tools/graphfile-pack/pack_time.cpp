/*
 * Turns a time written as text, either a count of seconds or an ISO 8601 date, into the UTC
 * calendar fields of an nqFileTime. Both forms meet in TimeFromSeconds: a date is first checked
 * and turned into seconds since 1970, so the range test and the day of the week are worked out in
 * one place. On failure the parsers return false with a message and leave the output time
 * untouched.
 */
#include "pack_time.h"

#include <cctype>

namespace nqpack {
namespace {

constexpr int64_t kLastSecond = 253402300799LL;  // 9999-12-31T23:59:59Z

bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  // The month must be 1 to 12; ParseTime tests that before it calls.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && Leap(y)) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last. January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March: 15 January gives (153 * 10 + 2) / 5 + 14 = 320.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool Digits(const std::string& s, size_t at, size_t count, int* value) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

bool SecondsFromDigits(const std::string& s, int64_t* seconds) {
  // Twelve digits are enough for kLastSecond and cannot overflow v.
  if (s.empty() || s.size() > 12) return false;
  int64_t v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *seconds = v;
  return true;
}

}  // namespace

bool TimeFromSeconds(int64_t seconds, nqFileTime* out) {
  if (seconds < 0 || seconds > kLastSecond) return false;
  int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Civil date from days since 1970-01-01.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: day 9086 of an era gives 9080 / 365 = 24.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint16_t>(m);
  out->dayOfWeek = static_cast<uint16_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
  out->day = static_cast<uint16_t>(d);
  out->hour = static_cast<uint16_t>(rest / 3600);
  out->minute = static_cast<uint16_t>(rest / 60 % 60);
  out->second = static_cast<uint16_t>(rest % 60);
  out->milliseconds = 0;
  return true;
}

bool ParseEpoch(const std::string& text, nqFileTime* out, std::string* error) {
  int64_t seconds = 0;
  if (!SecondsFromDigits(text, &seconds) || !TimeFromSeconds(seconds, out)) {
    *error = "'" + text + "' is not a number of seconds since 1970 (up to the year 9999)";
    return false;
  }
  return true;
}

bool ParseTime(const std::string& text, nqFileTime* out, std::string* error) {
  if (!text.empty() && text[0] == '@') return ParseEpoch(text.substr(1), out, error);
  const std::string bad = "'" + text +
                          "' is not a time: use @SECONDS or an ISO 8601 UTC time "
                          "such as 2025-01-15T08:30:00Z";
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The length test must precede the direct indexing of text.
  if (!Digits(text, 0, 4, &y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &mo) ||
      text[7] != '-' || !Digits(text, 8, 2, &d)) {
    *error = bad;
    return false;
  }
  size_t at = 10;
  // A date alone means midnight UTC; a time of day needs a zone.
  if (at < text.size()) {
    if ((text[at] != 'T' && text[at] != 't') || !Digits(text, at + 1, 2, &h) ||
        at + 3 >= text.size() || text[at + 3] != ':' || !Digits(text, at + 4, 2, &mi)) {
      *error = bad;
      return false;
    }
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, &s)) {
        *error = bad;
        return false;
      }
      at += 3;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        // A fraction needs at least one digit and is then dropped, not rounded.
        size_t f = at + 1;
        while (f < text.size() && std::isdigit(static_cast<unsigned char>(text[f]))) ++f;
        if (f == at + 1) {
          *error = bad;
          return false;
        }
        at = f;
      }
    }
    const std::string zone = text.substr(at);
    if (zone.empty()) {
      *error = "'" + text + "' has no time zone: member times are UTC, write it with a final Z";
      return false;
    }
    if (zone != "Z" && zone != "z" && zone != "+00:00" && zone != "-00:00" && zone != "+0000") {
      *error = "'" + text + "' is not in UTC: member times are UTC, write it with a final Z";
      return false;
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) {
    *error = "'" + text + "' is not a valid date and time";
    return false;
  }
  if (s == 60) s = 59;  // a leap second is kept inside its minute
  // 2025-01-15T08:30:00Z is day 20103, so 1736899200 + 30600 = 1736929800.
  const int64_t seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  // Four digits cannot pass the year 9999, so only a negative count fails here.
  if (!TimeFromSeconds(seconds, out)) {
    *error = "'" + text + "' is before 1970";
    return false;
  }
  return true;
}

}  // namespace nqpack
