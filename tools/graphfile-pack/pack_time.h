// Member times given on the command line: --mtime and SOURCE_DATE_EPOCH.
#pragma once

#include <cstdint>
#include <string>

#include "fileio/nq_file.h"

namespace nqpack {

// The UTC calendar time of `seconds` since 1970-01-01T00:00:00Z, in the archive's
// time layout (day of week included, milliseconds 0). False before 1970 or after
// the year 9999.
bool TimeFromSeconds(int64_t seconds, nqFileTime* out);

// "@SECONDS" (decimal digits), or ISO 8601 in UTC: "YYYY-MM-DD", "YYYY-MM-DDTHH:MMZ",
// "YYYY-MM-DDTHH:MM:SSZ", with an optional fraction of a second (dropped), and 'Z' or
// "+00:00" for UTC. Other offsets are refused: member times are UTC. False with the
// reason in *error.
bool ParseTime(const std::string& text, nqFileTime* out, std::string* error);

// SOURCE_DATE_EPOCH: decimal digits only.
bool ParseEpoch(const std::string& text, nqFileTime* out, std::string* error);

}  // namespace nqpack
