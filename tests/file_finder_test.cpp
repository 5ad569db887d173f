// nqFileFinder and GetModuleDirectory, on both builds.
#include "fileio/file_finder.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fileio/nq_file.h"
#include "platform/error.h"
#include "platform/path.h"
#include "support/test_support.h"

namespace {

namespace pf = nq::platform;

// The directory as the finder names it: the full path of DIR\x without "\x".
std::string FullDirectory(const std::string& dir) {
  char full[pf::kMaxPath];
  // A failure is recorded but does not stop the function: the fatal ASSERT macros cannot be used
  // in a function that returns a value.
  EXPECT_NE(pf::FullPath(full, (dir + "\\x").c_str(), sizeof(full)), nullptr);
  std::string s(full);
  return s.substr(0, s.size() - 2);
}

// Gives each test a directory with four files and a subdirectory, chosen to cover a pattern with
// two matches, a double extension and names that start with a dot. The tests place a finder with
// FindFirst, query the current entry into buffer_ and step with FindNext. Each query overwrites
// buffer_, so a result must be compared or copied before the next one.
class FileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.tga", "b.tga", "archive.tar.gz", ".hidden"}) {
      // Each file's content is its own name, so its length is known from the name.
      ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File(f), std::string(f)));
    }
    std::filesystem::create_directory(dir_.File(".git"));
  }
  // The root directory is shared by the whole process and would otherwise change how later tests
  // find files.
  void TearDown() override { SetRootDirectory(nullptr); }
  std::string In(const std::string& name) const { return dir_.Path() + "\\" + name; }

  nqtest::TempDir dir_;
  char buffer_[pf::kMaxPath];
};

TEST_F(FileFinderTest, WalksThePatternsEntriesAndNamesTheirPaths) {
  nqFileFinder f;
  std::set<std::string> names;
  ASSERT_TRUE(f.FindFirst(In("*.tga").c_str()));
  // FindFirst already stands on the first match, so the entry is read before FindNext is called.
  do {
    ASSERT_TRUE(f.GetFileName(buffer_, sizeof(buffer_)));
    names.insert(buffer_);
    ASSERT_TRUE(f.GetFilePath(buffer_, sizeof(buffer_)));
    EXPECT_EQ(std::string(buffer_), FullDirectory(dir_.Path()) + "\\" + *names.rbegin());
  } while (f.FindNext());
  EXPECT_EQ(names, (std::set<std::string>{"a.tga", "b.tga"}));
  // Asking again after the end stays false.
  EXPECT_FALSE(f.FindNext());
  EXPECT_FALSE(f.GetFileName(buffer_, sizeof(buffer_)));  // past the end

  ASSERT_TRUE(f.FindFirst(In("archive.tar.gz").c_str()));
  // Only the last extension is taken off, so .tar stays.
  ASSERT_TRUE(f.GetFileTitle(buffer_, sizeof(buffer_)));
  EXPECT_STREQ(buffer_, "archive.tar");
  ASSERT_TRUE(f.GetDirectory(buffer_, sizeof(buffer_)));
  EXPECT_EQ(std::string(buffer_), FullDirectory(dir_.Path()));
  EXPECT_EQ(f.GetLength(), std::strlen("archive.tar.gz"));
  EXPECT_FALSE(f.IsDirectory());
  f.Close();
  // After Close there is no current entry: the length is 0 and the string queries fail.
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_FALSE(f.GetDirectory(buffer_, sizeof(buffer_)));
}

TEST_F(FileFinderTest, ANullPatternListsTheCurrentDirectory) {
  // The current directory belongs to the process, so it is saved here. It is restored before the
  // first ASSERT, which would leave the function at once with the directory still changed.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  nqFileFinder f;
  const bool found = f.FindFirst(nullptr);
  char here[pf::kMaxPath];
  // A null path gives the current directory, so this must run while the test directory is still
  // the current one.
  pf::FullPath(here, nullptr, sizeof(here));
  std::filesystem::current_path(before);
  ASSERT_TRUE(found);
  ASSERT_TRUE(f.GetDirectory(buffer_, sizeof(buffer_)));
  std::string want(here);
  while (!want.empty() && (want.back() == '\\' || want.back() == '/')) want.pop_back();
  // The current directory has been changed back by now, so the right answer shows that the finder
  // fixed its directory in FindFirst. It comes without a trailing separator, which is why want was
  // trimmed.
  EXPECT_EQ(std::string(buffer_), want);
  size_t n = 0;
  do ++n;
  while (f.FindNext());
  EXPECT_EQ(n, 7u);  // ".", "..", four files and ".git"
}

TEST_F(FileFinderTest, StringQueriesCopyOnlyWhatFitsWhole) {
  nqFileFinder f;
  ASSERT_TRUE(f.FindFirst(In("a.tga").c_str()));
  // Nine characters and the terminator, a marker that a refused query must leave alone.
  std::memcpy(buffer_, "untouched", 10);
  EXPECT_FALSE(f.GetFileName(buffer_, 5));  // "a.tga" needs 6
  EXPECT_STREQ(buffer_, "untouched");
  EXPECT_FALSE(f.GetFileName(buffer_, 0));
  EXPECT_FALSE(f.GetFileName(buffer_, -1));
  EXPECT_TRUE(f.GetFileName(buffer_, 6));
  EXPECT_STREQ(buffer_, "a.tga");
  EXPECT_FALSE(f.GetFileTitle(buffer_, 1));
  EXPECT_TRUE(f.GetFileTitle(buffer_, 2));
  EXPECT_STREQ(buffer_, "a");

  // The path: when only the directory fits, the buffer holds it and its separator.
  const std::string dir = FullDirectory(dir_.Path());
  // The full path needs the directory plus 7: a separator, the five characters of a.tga and the
  // terminator. Three extra bytes hold the separator and terminator but not the name. The z
  // filling shows that the terminator was really written.
  std::string path(dir.size() + 3, 'z');
  EXPECT_FALSE(f.GetFilePath(&path[0], static_cast<int32_t>(dir.size() + 3)));
  EXPECT_EQ(std::string(path.c_str()), dir + "\\");
  // One extra byte is used up by the terminator, so not even the separator fits.
  EXPECT_FALSE(f.GetFilePath(buffer_, static_cast<int32_t>(dir.size() + 1)));
  EXPECT_TRUE(f.GetFilePath(buffer_, static_cast<int32_t>(dir.size() + 7)));
}

TEST_F(FileFinderTest, DotsAreDirectoriesWhoseNameStartsWithADot) {
  struct Case {
    const char* name;
    bool directory, dots;
  };
  // Both conditions count: .git is a directory and passes as dots, while .hidden starts with a dot
  // but is a file.
  const Case cases[] = {{".", true, true},
                        {"..", true, true},
                        {".git", true, true},
                        {".hidden", false, false},
                        {"a.tga", false, false}};
  for (const Case& c : cases) {
    nqFileFinder f;
    ASSERT_TRUE(f.FindFirst(In("*").c_str()));
    bool seen = false;
    do {
      f.GetFileName(buffer_, sizeof(buffer_));
      // In a do-while loop, continue jumps to the condition, so FindNext still moves on.
      if (std::strcmp(buffer_, c.name) != 0) continue;
      seen = true;
      EXPECT_EQ(f.IsDirectory(), c.directory) << c.name;
      EXPECT_EQ(f.IsDots(), c.dots) << c.name;
    } while (f.FindNext());
    // Without this check a name that never turned up would pass with nothing compared.
    EXPECT_TRUE(seen) << c.name;
  }
}

TEST_F(FileFinderTest, ExistsLooksDirectlyThenUnderTheRootDirectory) {
  // A second directory, so that its file can be found only through the root and not by the direct
  // look.
  nqtest::TempDir root;
  std::filesystem::create_directory(root.File("sub"));
  ASSERT_TRUE(nqtest::WriteWholeFile(root.File("sub/only-in-root.tga"), std::string("r")));
  const std::string longName(300, 'x');
  struct Case {
    std::string pattern;
    bool withRoot;
    bool want;
  };
  // The same relative name is tried without and with a root, so the changed result comes from the
  // root alone. Wildcards work in both places.
  const Case cases[] = {
      {In("a.tga"), false, true},
      {In("*.gz"), false, true},
      {In("none.tga"), false, false},
      {"sub\\only-in-root.tga", false, false},
      {"sub\\only-in-root.tga", true, true},
      {"sub\\*.tga", true, true},
      {"sub\\x\\..\\only-in-root.tga", true, true},  // canonicalised before it is joined
      {".\\sub\\only-*.tga", true, true},
      {"sub\\none.tga", true, false},
      {longName, true, false},  // cannot be canonicalised into 260 bytes
  };
  for (const Case& c : cases) {
    SetRootDirectory(c.withRoot ? root.Path().c_str() : nullptr);
    nqFileFinder f;
    // Gives the finder a current entry first; otherwise the checks after Exists could not show
    // that it was dropped.
    ASSERT_TRUE(f.FindFirst(In("*").c_str()));
    EXPECT_EQ(f.Exists(c.pattern.c_str()), c.want) << c.pattern;
    // Exists leaves no current entry, whatever it found.
    EXPECT_FALSE(f.GetFileName(buffer_, sizeof(buffer_))) << c.pattern;
    EXPECT_FALSE(f.FindNext()) << c.pattern;
  }
  nqFileFinder f;
  // The last case left the root set, so null is refused even when there is a root to look under.
  EXPECT_FALSE(f.Exists(nullptr));
}

// Runs in the CTest entry that sets TZ to central European time
// (tests/cmake/file_finder.cmake); with any other zone it has nothing to compare with.
TEST_F(FileFinderTest, LocalTimeFollowsTheZone) {
  const char* zone = std::getenv("NQ_TEST_ZONE");
  if (zone == nullptr || std::string(zone) != "CET") GTEST_SKIP() << "needs TZ of CET";
  struct utimbuf when = {1700000000, 1700000000};  // 2023-11-14T22:13:20Z, a Tuesday
  ASSERT_EQ(utime(dir_.File("a.tga").c_str(), &when), 0);
  nqFileFinder f;
  ASSERT_TRUE(f.FindFirst(In("a.tga").c_str()));
  nqFileTime t = {};
  ASSERT_TRUE(f.GetTime(&t));
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.month, 11);
  EXPECT_EQ(t.day, 14);
  // Tuesday is 2, so the days count from Sunday as 0.
  EXPECT_EQ(t.dayOfWeek, 2);
  EXPECT_EQ(t.hour, 23);  // UTC + 1 in November
  EXPECT_EQ(t.minute, 13);
  EXPECT_EQ(t.second, 20);
  // A null target is refused although there is a current entry; after Close a valid target is
  // refused as well.
  EXPECT_FALSE(f.GetTime(nullptr));
  f.Close();
  EXPECT_FALSE(f.GetTime(&t));
}

TEST(ModuleDirectory, IsTheExecutablesDirectoryWithABackslash) {
  char dir[pf::kMaxPath];
  GetModuleDirectory(dir);
  char exe[pf::kMaxPath];
  ASSERT_GT(pf::GetExecutablePath(exe, sizeof(exe)), 0u);
  const std::string e(exe), d(dir);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back(), '\\');
  EXPECT_EQ(d.substr(0, d.size() - 1), e.substr(0, d.size() - 1));
  EXPECT_EQ(e.find_first_of("\\/", d.size()), std::string::npos) << e;  // the name is left
  GetModuleDirectory(nullptr);                                          // ignored
}

}  // namespace
