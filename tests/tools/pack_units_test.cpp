// The archive tool's own units: glob matching, time parsing and the safe-extraction
// name checker and output preparation. Tables of cases, on both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "glob.h"
#include "pack_time.h"
#include "platform/find.h"
#include "safe_path.h"
#include "support/test_support.h"

namespace {

using nqpack::GlobMatch;

// Each row is one call, GlobMatch(pattern, name). Whether the pattern holds a separator decides
// what is compared, so "*.tga" finds "img\a.tga" while "img\*.tga" does not find "x\img\a.tga".
TEST(Glob, MatchesByTheDocumentedRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Near pairs pin the borders between rules: "img\*" fails on "img\sub\a.tga" because its star
  // would have to cross a separator, and "img\**" matches the same name because a double star may.
  const Case cases[] = {
      {"*.tga", "a.tga", true},
      {"*.tga", "img\\a.tga", true},  // no separator: the last element only
      {"*.TGA", "img/a.tga", true},   // either case, either separator
      {"*.tga", "a.tga.bak", false},
      {"img\\*.tga", "img\\a.tga", true},
      {"img/*.tga", "img\\a.tga", true},
      {"img\\*.tga", "x\\img\\a.tga", false},  // with a separator: the whole name
      {"img\\*", "img\\sub\\a.tga", false},    // '*' stays inside one element
      {"img\\**", "img\\sub\\a.tga", true},
      {"**\\a.tga", "a.tga", true},  // "**\" may match nothing
      {"**\\a.tga", "x\\y\\a.tga", true},
      {"?.tga", "a.tga", true},
      {"?.tga", "ab.tga", false},
      {"a?b", "a\\b", false},  // '?' is never a separator
      {"[ab].tga", "b.tga", true},
      {"[!ab].tga", "b.tga", false},
      {"[a-c]x", "Bx", true},
      {"[", "[", true},  // an unclosed class is a plain character
      {"readme", "README", true},
      {"readme", "docs\\readme", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
  // Many stars cost no more than the pattern's length times the name's.
  EXPECT_FALSE(GlobMatch(std::string(200, '*') + "b", std::string(250, 'a')));
}

// One filter is changed step by step, so each check depends on the lists left by the lines before
// it.
TEST(Glob, FilterExcludesFirstThenIncludes) {
  nqpack::NameFilter f;
  // With both lists empty nothing is filtered out. An empty include list means no restriction,
  // which is why "x\a.tga" still passes once only an exclude is set.
  EXPECT_TRUE(f.Passes("anything"));
  f.exclude = {"*.tmp"};
  EXPECT_FALSE(f.Passes("x\\a.tmp"));
  EXPECT_TRUE(f.Passes("x\\a.tga"));
  // From here a name must match at least one include; "a.png" fails although no exclude names it.
  f.include = {"*.tga", "*.txt"};
  EXPECT_TRUE(f.Passes("a.txt"));
  EXPECT_FALSE(f.Passes("a.png"));
  // "old\a.tga" satisfies the include "*.tga" by its last element, so its refusal shows that an
  // exclude wins over a matching include.
  f.exclude.push_back("old\\*");
  EXPECT_FALSE(f.Passes("old\\a.tga"));
}

// Puts all eight fields into one string, so a single comparison checks the date, the time and the
// weekday together. Weekdays count from Sunday as 0: 2025-01-15, a Wednesday, ends in "w3".
std::string Show(const nqFileTime& t) {
  char s[64];
  std::snprintf(s, sizeof(s), "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.milliseconds, t.dayOfWeek);
  return s;
}

TEST(PackTime, ParsesUtcTimesAndSeconds) {
  struct Case {
    const char* text;
    const char* want;  // null: refused
  };
  // Fractions are cut, not rounded: 59.999 seconds gives 59.000. "@1700000000" is 19675 whole days
  // and 80000 seconds, hence 22:13:20; day 0 was a Thursday (4), and 4 + 19675 modulo 7 gives
  // weekday 2.
  const Case cases[] = {
      {"2025-01-15T08:30:00Z", "2025-01-15 08:30:00.000 w3"},
      {"2025-01-15t08:30:00z", "2025-01-15 08:30:00.000 w3"},
      {"2025-01-15T08:30Z", "2025-01-15 08:30:00.000 w3"},
      {"2025-01-15T08:30:59.999Z", "2025-01-15 08:30:59.000 w3"},
      {"2025-01-15T08:30:00+00:00", "2025-01-15 08:30:00.000 w3"},
      {"2025-01-15", "2025-01-15 00:00:00.000 w3"},
      {"2024-02-29T23:59:59Z", "2024-02-29 23:59:59.000 w4"},
      {"1970-01-01T00:00:00Z", "1970-01-01 00:00:00.000 w4"},
      {"@0", "1970-01-01 00:00:00.000 w4"},
      {"@1700000000", "2023-11-14 22:13:20.000 w2"},
      {"@253402300799", "9999-12-31 23:59:59.000 w5"},
      {"2025-01-15T08:30:00", nullptr},        // no zone
      {"2025-01-15T08:30:00+01:00", nullptr},  // not UTC
      {"2023-02-29T00:00:00Z", nullptr},
      {"2025-13-01", nullptr},
      {"2025-01-15T24:00:00Z", nullptr},
      {"1969-12-31T23:59:59Z", nullptr},
      {"@-1", nullptr},
      {"@12x", nullptr},
      {"@", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a time or message left by an earlier row cannot satisfy a check.
    nqFileTime t = {};
    std::string error;
    const bool ok = nqpack::ParseTime(c.text, &t, &error);
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << c.text << " gave " << Show(t);
      // A refusal must also explain itself through the error string.
      EXPECT_FALSE(error.empty()) << c.text;
    } else {
      // ASSERT ends the whole test here, because the time is not worth comparing after a failed
      // parse.
      ASSERT_TRUE(ok) << c.text << ": " << error;
      EXPECT_EQ(Show(t), c.want) << c.text;
    }
  }
  nqFileTime t = {};
  std::string error;
  // ParseEpoch takes the bare digits; the "@" prefix belongs to ParseTime only. 1736929800 is
  // 20103 days and 30600 seconds, which is 08:30.
  EXPECT_TRUE(nqpack::ParseEpoch("1736929800", &t, &error));
  EXPECT_EQ(Show(t), "2025-01-15 08:30:00.000 w3");
  EXPECT_FALSE(nqpack::ParseEpoch("@1736929800", &t, &error));
  // A leading space is refused, though the C library's number parsers would skip it.
  EXPECT_FALSE(nqpack::ParseEpoch(" 1", &t, &error));
}

TEST(SafeName, RefusesEveryNameThatCouldLeaveTheTarget) {
  struct Case {
    const char* name;
    const char* want;  // the elements joined by '|', or null when refused
  };
  // Device names are judged by the part before the first dot, in either case: "img\Nul.tar.gz" is
  // refused, while "console.txt" and "com10" merely begin like one. "a/../b" is refused although
  // it would resolve to a place inside the target.
  const Case cases[] = {
      {"a.tga", "a.tga"},
      {"img\\a.tga", "img|a.tga"},
      {"img/sub\\a.tga", "img|sub|a.tga"},
      {"img\\\\.\\a.tga", "img|a.tga"},  // empty and "." elements drop out
      {"..a\\b..", "..a|b.."},           // dots inside names are fine
      {"console.txt", "console.txt"},
      {"com10", "com10"},
      {"..", nullptr},
      {"..\\evil", nullptr},
      {"a\\..\\..\\evil", nullptr},
      {"a/../b", nullptr},
      {"\\etc\\passwd", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"//server/share/x", nullptr},
      {"C:\\x", nullptr},
      {"C:x", nullptr},
      {"a:stream", nullptr},
      {"a\\...\\b", nullptr},  // dots and spaces alone
      {"a\\.. \\b", nullptr},
      {"CON", nullptr},
      {"con.txt", nullptr},
      {"img\\Nul.tar.gz", nullptr},
      {"aux ", nullptr},
      {"COM1", nullptr},
      {"lpt9.log", nullptr},
      {"conin$", nullptr},
      {"a\\", nullptr},  // names a directory
      {"", nullptr},
      {".", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> elements;
    std::string reason;
    const bool ok = nqpack::SplitSafeName(c.name, &elements, &reason);
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_FALSE(reason.empty()) << c.name;
    } else {
      ASSERT_TRUE(ok) << c.name << ": " << reason;
      std::string joined;
      // The bar marks where one element ends, so a separator wrongly kept inside an element would
      // show up as a different string.
      for (const std::string& e : elements) joined += (joined.empty() ? "" : "|") + e;
      EXPECT_EQ(joined, c.want) << c.name;
    }
  }
}

// The steps share one directory and build on each other: the first call makes "a" and "a/b", the
// file is then written there, and the later calls meet those entries.
TEST(SafeName, OutputMakesDirectoriesAndRefusesFilesLinksAndOverwrites) {
  nqtest::TempDir dir;
  std::string path, reason;
  ASSERT_TRUE(nqpack::PrepareOutputPath(dir.Path(), {"a", "b", "c.txt"}, false, &path, &reason))
      << reason;
  EXPECT_NE(nq::platform::GetEntryAttributes(dir.File("a/b").c_str()) &
                nq::platform::kFileAttributeDirectory,
            0u);
  ASSERT_TRUE(nqtest::WriteWholeFile(dir.File("a/b/c.txt"), std::string("x")));
  EXPECT_FALSE(nqpack::PrepareOutputPath(dir.Path(), {"a", "b", "c.txt"}, false, &path, &reason));
  // The message has to name the option that would let the user go on.
  EXPECT_NE(reason.find("--overwrite"), std::string::npos) << reason;
  EXPECT_TRUE(nqpack::PrepareOutputPath(dir.Path(), {"a", "b", "c.txt"}, true, &path, &reason));
  // A file where a directory is needed, and a directory where the file would go.
  EXPECT_FALSE(
      nqpack::PrepareOutputPath(dir.Path(), {"a", "b", "c.txt", "d"}, true, &path, &reason));
  // Overwriting is allowed here, yet "a/b" is a directory and must still be refused.
  EXPECT_FALSE(nqpack::PrepareOutputPath(dir.Path(), {"a", "b"}, true, &path, &reason));

  // A second directory, apart from the target, so that following the link would really lead out of
  // it.
  nqtest::TempDir outside;
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside.Path(), dir.File("link"), ec);
  // Creating links can need a privilege, on Windows for instance. The error_code form reports that
  // instead of throwing, and the skip leaves the checks above in force.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // Overwrite is true so that the refusal can only come from the link, first as a parent directory
  // and then as the output itself.
  EXPECT_FALSE(nqpack::PrepareOutputPath(dir.Path(), {"link", "x.txt"}, true, &path, &reason));
  EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
  EXPECT_FALSE(nqpack::PrepareOutputPath(dir.Path(), {"link"}, true, &path, &reason));
  EXPECT_FALSE(nqtest::FileExists(outside.File("x.txt")));
}

}  // namespace
