// Directory search: one table of patterns over one small directory, for both builds.
// On Win32 it runs against the real FindFirstFileA, so a case that fails only on Linux
// is a fault of our layer. The order of entries is the file system's on Win32, so the
// table compares sets of names.
#include "platform/find.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/error.h"
#include "support/test_support.h"

namespace {

namespace pf = nq::platform;
using Names = std::set<std::string>;

// The names that a search for `pattern` lists, and the last error when it lists none.
Names Search(const std::string& pattern, uint32_t* error = nullptr) {
  // FindStart already fills data with the first entry, so the loop is a do-while that stores a
  // name before it asks for the next.
  Names names;
  pf::FindData data;
  pf::FindHandle h = pf::FindStart(pattern.c_str(), &data);
  if (h == nullptr) {
    // The error is read straight after the failed FindStart, before another call can replace it.
    // On success *error is left as it was.
    if (error) *error = pf::GetThreadError();
    return names;
  }
  do {
    names.insert(data.fileName);
  } while (pf::FindNext(h, &data));
  // FindNext returns false both at the end of the list and on a failure, and only the last error
  // tells them apart. It has to be read before FindClose, which could change it.
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorNoMoreFiles) << pattern;
  EXPECT_TRUE(pf::FindClose(h));
  return names;
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names cover the cases the patterns need: no extension, two dots, a leading dot and mixed
    // case. Each file holds its own name as content.
    for (const char* f : {"a.tga", "b.tga", "readme", "archive.tar.gz", ".hidden", "Mixed.TXT"}) {
      ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File(f), std::string(f)));
    }
    std::filesystem::create_directory(dir_.File("sub"));
  }
  // Joins with a backslash on both builds, so on Linux each search also checks that the layer
  // accepts that separator.
  std::string Pattern(const std::string& p) const { return dir_.Path() + "\\" + p; }
  nqtest::TempDir dir_;
};

TEST_F(FindTest, WildcardsFollowTheWin32Rules) {
  // "." and ".." are listed like other entries, so even the empty directory sub yields two names
  // for "*".
  const Names all = {".",       "..",        "a.tga", "b.tga", "readme", "archive.tar.gz",
                     ".hidden", "Mixed.TXT", "sub"};
  struct Case {
    const char* pattern;
    Names want;
  };
  const Case cases[] = {
      {"*", all},
      {"*.*", all},
      {"*.tga", {"a.tga", "b.tga"}},
      {"*.TGA", {"a.tga", "b.tga"}},  // letters match in either case
      {"?.tga", {"a.tga", "b.tga"}},
      {"a?.tga", {}},  // '?' is one character, never none
      {"*.", all},     // a trailing dot is as good as none
      {"readme.", {"readme"}},
      {"r?adme", {"readme"}},
      {"readme", {"readme"}},
      {"README", {"readme"}},
      {"readme.*", {"readme"}},  // ".*" also matches the end of the name
      {"mixed.txt", {"Mixed.TXT"}},
      {"*.gz", {"archive.tar.gz"}},
      {"archive.*", {"archive.tar.gz"}},
      {"*tar*", {"archive.tar.gz"}},
      {".*", {".", "..", ".hidden"}},
      {"s?b", {"sub"}},
      {"sub", {"sub"}},
      {"sub\\*", {".", ".."}},
      {"sub/*.*", {".", ".."}},
  };
  for (const Case& c : cases) {
    // An empty want also covers a search that never starts, since Search then returns an empty
    // set.
    EXPECT_EQ(Search(Pattern(c.pattern)), c.want) << c.pattern;
  }
}

// Two errors are told apart: the directory exists but no entry matches, or the directory itself is
// missing. In sub only "." and ".." exist, and neither matches "*.tga", so that is still the first
// kind.
TEST_F(FindTest, NothingFoundSaysWhy) {
  uint32_t error = 0;
  EXPECT_TRUE(Search(Pattern("none*"), &error).empty());
  EXPECT_EQ(error, pf::kErrorFileNotFound);
  EXPECT_TRUE(Search(Pattern("sub\\*.tga"), &error).empty());
  EXPECT_EQ(error, pf::kErrorFileNotFound);
  EXPECT_TRUE(Search(Pattern("missing\\*"), &error).empty());
  EXPECT_EQ(error, pf::kErrorPathNotFound);
}

TEST_F(FindTest, EntriesCarryAttributesSizeAndTime) {
  ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File("sized.bin"), std::string(70000, 'x')));
  // The fields are access time and modification time, in seconds since 1970.
  struct utimbuf when = {1700000000, 1700000000};  // 2023-11-14T22:13:20Z
  ASSERT_EQ(utime(dir_.File("sized.bin").c_str(), &when), 0);

  pf::FindData d;
  pf::FindHandle h = pf::FindStart(Pattern("sized.bin").c_str(), &d);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(d.fileName, "sized.bin");
  EXPECT_EQ(d.attributes & pf::kFileAttributeDirectory, 0u);
  EXPECT_EQ(d.sizeHigh, 0u);
  EXPECT_EQ(d.sizeLow, 70000u);
  // Win32 file times count 100 ns ticks from 1601, which is 11644473600 seconds before 1970. Here
  // the sum is 13344473600 s, or 133444736000000000 ticks. Index 0 holds the low half, 3329032192,
  // and index 1 the high half, 31070023.
  const uint64_t ticks = (1700000000ull + 11644473600ull) * 10000000ull;
  EXPECT_EQ(d.lastWriteTime[0], static_cast<uint32_t>(ticks));
  EXPECT_EQ(d.lastWriteTime[1], static_cast<uint32_t>(ticks >> 32));
  // A pattern without wildcards names one entry, so the second step fails. The handle stays open
  // after that and still needs FindClose.
  EXPECT_FALSE(pf::FindNext(h, &d));
  EXPECT_TRUE(pf::FindClose(h));

  h = pf::FindStart(Pattern("sub").c_str(), &d);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(d.attributes & pf::kFileAttributeDirectory, 0u);
  EXPECT_TRUE(pf::FindClose(h));
}

// The steps build on each other: the name is absent, then created, then refused because it exists.
// "no\such" fails differently, since its parent is missing and is not created on the way.
TEST_F(FindTest, DirectoriesAreCreatedOnceAndOnlyUnderAParent) {
  const std::string made = Pattern("made");
  EXPECT_EQ(pf::GetEntryAttributes(made.c_str()), pf::kInvalidFileAttributes);
  ASSERT_TRUE(pf::CreateDirectoryEntry(made.c_str()));
  EXPECT_NE(pf::GetEntryAttributes(made.c_str()) & pf::kFileAttributeDirectory, 0u);
  EXPECT_FALSE(pf::CreateDirectoryEntry(made.c_str()));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorAlreadyExists);
  EXPECT_FALSE(pf::CreateDirectoryEntry(Pattern("no\\such").c_str()));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorPathNotFound);
  const uint32_t file = pf::GetEntryAttributes(Pattern("a.tga").c_str());
  ASSERT_NE(file, pf::kInvalidFileAttributes);
  EXPECT_EQ(file & (pf::kFileAttributeDirectory | pf::kFileAttributeReparsePoint), 0u);
}

TEST_F(FindTest, ALinkIsReportedAsALink) {
  std::error_code ec;
  // With the error_code overload a refusal, such as a missing privilege on Win32, skips the test
  // instead of throwing.
  std::filesystem::create_directory_symlink(dir_.File("sub"), dir_.File("link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const uint32_t a = pf::GetEntryAttributes(Pattern("link").c_str());
  ASSERT_NE(a, pf::kInvalidFileAttributes);
  // The attributes describe the link itself, not the directory it points to, so code that walks a
  // tree can recognise it.
  EXPECT_NE(a & pf::kFileAttributeReparsePoint, 0u);
}

TEST(ExecutablePath, NamesThisProgram) {
  char path[1024];
  const uint32_t n = pf::GetExecutablePath(path, sizeof(path));
  ASSERT_GT(n, 0u);
  // A result equal to the buffer size means the path was cut, so only a smaller one is a full
  // length.
  ASSERT_LT(n, sizeof(path));
  EXPECT_EQ(std::strlen(path), n);
  EXPECT_NE(std::string(path).find("find_test"), std::string::npos) << path;

  char small[5];
  // Five bytes hold four characters and the terminator. The call returns 5, sets the error, and
  // still leaves a terminated prefix of the path.
  EXPECT_EQ(pf::GetExecutablePath(small, sizeof(small)), sizeof(small));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorInsufficientBuffer);
  EXPECT_EQ(std::strlen(small), 4u);
  EXPECT_EQ(std::string(small), std::string(path, 4));
}

}  // namespace
