// Temporary directory and names: one table for both builds. On Win32 it runs against
// the real GetTempPathA and GetTempFileNameA.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/temp.h"
#include "support/test_support.h"

namespace {

using namespace nq::platform;

// Checks the temporary directory query and the two ways of making a file name in a directory. A
// non-zero number is only formatted into a name, while 0 asks for an unused number and creates an
// empty file to claim it. Expected names are compared in lower case, so the letter case of the
// result is not part of what is tested. Both slash styles count as separators, which lets the same
// expectations serve either platform.
std::string Lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsInSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

std::string TempDirectory() {
  char buffer[kMaxPath];
  const uint32_t n = GetTempDirectory(kMaxPath, buffer);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, static_cast<uint32_t>(kMaxPath));
  return std::string(buffer, n);
}

TEST(TempTest, DirectoryEndsInASeparatorAndSaysWhatItNeeds) {
  const std::string dir = TempDirectory();
  EXPECT_TRUE(EndsInSeparator(dir)) << dir;
  // The string was built from the returned length, so a length that counted the terminator would
  // be one larger than strlen.
  EXPECT_EQ(std::strlen(dir.c_str()), dir.size());

  char small[4];
  std::memset(small, '#', sizeof small);
  // On success the length leaves out the terminator, but the size needed includes it: a directory
  // of 5 characters asks for 6. The directory must have at least 4 characters for this buffer to
  // be too small.
  EXPECT_EQ(GetTempDirectory(sizeof small, small), dir.size() + 1);
  EXPECT_EQ(small[0], '#');  // left alone

  // Armed only after TempDirectory has run, since that call would otherwise use up the fault.
  ScopedFault fault(Call::kGetTempPath, 1, kErrorAccessDenied);
  char buffer[kMaxPath];
  EXPECT_EQ(GetTempDirectory(kMaxPath, buffer), 0u);
}

TEST(TempTest, NamesWithAGivenNumberTable) {
  const std::string dir = TempDirectory();
  // Drops the trailing separator for the case where the call has to add one.
  const std::string bare = dir.substr(0, dir.size() - 1);
  struct Case {
    std::string directory;
    const char* prefix;
    uint32_t unique;
    std::string name;  // after the directory and its separator
    uint32_t result;
  };
  // Every number here is non-zero, because 0 would create a file. Numbers appear in hexadecimal
  // without leading zeros, so 0xF gives "F".
  const Case cases[] = {
      {dir, "NEW", 0x1A2B, "NEW1A2B.tmp", 0x1A2B},
      {dir, "NEWER", 1, "NEW1.tmp", 1},        // three characters of the prefix
      {dir, "", 0x12345, "2345.tmp", 0x2345},  // the low 16 bits
      {dir, nullptr, 0xF, "F.tmp", 0xF},
      {bare, "ab", 2, "ab2.tmp", 2},  // a separator is put in
  };
  for (const Case& c : cases) {
    char out[kMaxPath];
    EXPECT_EQ(MakeTempFileName(c.directory.c_str(), c.prefix, c.unique, out), c.result) << c.name;
    const std::string got = out;
    // Stops the test unless something follows the directory, which keeps the substr and rest[0]
    // below in range.
    ASSERT_GT(got.size(), c.directory.size()) << got;
    EXPECT_EQ(got.substr(0, c.directory.size()), c.directory);
    std::string rest = got.substr(c.directory.size());
    if (!EndsInSeparator(c.directory)) {
      EXPECT_TRUE(rest[0] == '\\' || rest[0] == '/') << got;
      rest = rest.substr(1);
    }
    EXPECT_EQ(Lower(rest), Lower(c.name)) << got;
    EXPECT_FALSE(nqtest::FileExists(got)) << "a given number creates nothing";
  }
}

TEST(TempTest, AFreshNumberCreatesTheFileEmpty) {
  nqtest::TempDir dir;
  char first[kMaxPath], second[kMaxPath];
  const uint32_t a = MakeTempFileName(dir.Path().c_str(), "NEW", 0, first);
  // The first file still exists at this point, so the second search has to settle on another
  // number.
  const uint32_t b = MakeTempFileName(dir.Path().c_str(), "NEW", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_STRNE(first, second);
  for (const char* name : {first, second}) {
    // Skips the directory and the one separator after it.
    std::string rest = std::string(name).substr(dir.Path().size() + 1);
    EXPECT_EQ(Lower(rest.substr(0, 3)), "new") << name;
    EXPECT_EQ(Lower(rest.substr(rest.size() - 4)), ".tmp") << name;
    EXPECT_TRUE(nqtest::FileExists(name)) << name;
    EXPECT_TRUE(nqtest::ReadWholeFile(name).empty()) << name;
  }

  // The temporary-file open takes the name over, reads and writes it.
  FileHandle f = FileOpenTemporary(first);
  ASSERT_NE(f, nullptr);
  uint32_t done = 0;
  EXPECT_TRUE(FileWrite(f, "abc", 3, &done));
  EXPECT_EQ(done, 3u);
  // The write left the position at 3, so without going back the read would find no data.
  EXPECT_TRUE(FileSeek(f, 0, kFileBegin, nullptr));
  char back[3];
  EXPECT_TRUE(FileRead(f, back, 3, &done));
  EXPECT_EQ(std::string(back, done), "abc");
  EXPECT_TRUE(FileClose(f));
  EXPECT_TRUE(FileDelete(first));
  EXPECT_TRUE(FileDelete(second));
}

TEST(TempTest, NamesThatCannotBeMade) {
  nqtest::TempDir dir;
  char out[kMaxPath];
  const std::string missing = dir.File("none");
  EXPECT_EQ(MakeTempFileName(missing.c_str(), "NEW", 0, out), 0u);
  const std::string tooLong(kMaxPath + 20, 'x');
  // With a given number no file is created, so this refusal does not depend on a failed create.
  EXPECT_EQ(MakeTempFileName(tooLong.c_str(), "NEW", 1, out), 0u);
  {
    ScopedFault fault(Call::kGetTempFileName, 1, kErrorAccessDenied);
    EXPECT_EQ(MakeTempFileName(dir.Path().c_str(), "NEW", 0, out), 0u);
    EXPECT_EQ(GetThreadError(), kErrorAccessDenied);
  }
}

}  // namespace
