// nqFile: open modes, the three sources, root directory, share modes, reads, writes,
// seeks, names, lengths and the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fileio/autolock.h"
#include "fileio/file.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace {

using nq::platform::Call;

std::string Name(nqFile& f) {
  char buffer[300];
  EXPECT_TRUE(f.GetName(buffer, sizeof buffer));
  return buffer;
}

void ExpectClosed(nqFile& f) {
  EXPECT_EQ(Name(f), "");
  EXPECT_EQ(f.GetSize(), 0u);
  EXPECT_EQ(f.Tell(), 0u);
  EXPECT_TRUE(f.IsEOF());
  char b[4];
  EXPECT_FALSE(f.Read(b, 1));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_FALSE(f.Seek(0, 0));
  EXPECT_FALSE(f.SetLength(0));
  const nqFileTime t = f.GetTime();
  const nqFileTime zero{};
  EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
}

class FileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetRootDirectory(nullptr);
    UnmountArchive();
    nq::platform::ClearFaults();
  }
  nqtest::TempDir dir_;
};

TEST_F(FileTest, OpenModesChooseAccessAndDisposition) {
  struct ModeCase {
    uint32_t mode;
    bool opensMissing;  // creates the file when it is absent
    bool truncates;     // an existing file comes back empty
    bool writes;
  };
  const ModeCase cases[] = {
      {0, false, false, false},   {1, false, false, false},  {2, true, true, true},
      {3, true, true, true},      {4, true, false, true},    {5, true, false, true},
      {6, true, false, true},     {7, true, false, true},    {8, false, false, true},
      {9, false, false, true},    {0x7FFFFFFF, false, false, true},
      {0xFFFFFFFF, false, false, true},  // a negative mode, compared unsigned
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string existing = dir_.File("existing" + std::to_string(c.mode));
    const std::string missing = dir_.File("missing" + std::to_string(c.mode));
    ASSERT_TRUE(nqtest::WriteWholeFile(existing, "hello"));

    nqFile f;
    ASSERT_TRUE(f.Open(existing.c_str(), c.mode));
    EXPECT_EQ(f.Tell(), 0u);  // no mode starts at the end
    EXPECT_EQ(f.GetSize(), c.truncates ? 0u : 5u);
    EXPECT_EQ(Name(f), existing);
    EXPECT_EQ(f.Write("HE", 2), c.writes);
    f.Close();
    EXPECT_EQ(nqtest::ReadWholeText(existing),
              std::string(c.writes ? "HE" : "") + (c.truncates ? "" : (c.writes ? "llo" : "hello")));

    EXPECT_EQ(f.Open(missing.c_str(), c.mode), c.opensMissing);
    EXPECT_EQ(nqtest::FileExists(missing), c.opensMissing);
    if (c.opensMissing) {
      EXPECT_EQ(f.GetSize(), 0u);
    }
  }
}

TEST_F(FileTest, ShorthandsOpenInModesOneAndSeven) {
  const std::string path = dir_.File("s.bin");
  nqFile f;
  EXPECT_FALSE(f.OpenRead(path.c_str()));
  EXPECT_FALSE(f.OpenForRead(path.c_str()));
  ASSERT_TRUE(f.OpenWrite(path.c_str()));  // creates it
  EXPECT_TRUE(f.Write("abc", 3));
  ASSERT_TRUE(f.OpenForWrite(path.c_str()));  // does not truncate
  EXPECT_EQ(f.GetSize(), 3u);
  ASSERT_TRUE(f.OpenRead(path.c_str()));
  EXPECT_FALSE(f.Write("x", 1));
  ASSERT_TRUE(f.OpenForRead(path.c_str()));
  EXPECT_EQ(f.GetSize(), 3u);

  nqFile opened(path.c_str(), 1);
  EXPECT_EQ(opened.GetSize(), 3u);
  nqFile missing(dir_.File("none").c_str(), 1);
  ExpectClosed(missing);
}

TEST_F(FileTest, FailedOpensLeaveTheObjectClosed) {
  const std::string path = dir_.File("a.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "0123456789"));
  nqFile f;
  ExpectClosed(f);
  for (const char* bad : {static_cast<const char*>(nullptr), "", "no-such-file.bin"}) {
    ASSERT_TRUE(f.OpenRead(path.c_str()));
    EXPECT_EQ(f.GetSize(), 10u);
    EXPECT_FALSE(f.OpenRead(bad));
    ExpectClosed(f);
  }
  f.Close();  // closing twice is harmless
  f.Flush();
  ExpectClosed(f);
  // The OS refuses a directory.
  EXPECT_FALSE(f.OpenRead(dir_.Path().c_str()));
  ExpectClosed(f);
}

TEST_F(FileTest, ReadsAreExactOrFalse) {
  std::vector<uint8_t> bytes(100);
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::string path = dir_.File("r.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, bytes));
  nqFile f;
  ASSERT_TRUE(f.OpenRead(path.c_str()));

  uint8_t buffer[100];
  EXPECT_TRUE(f.Read(buffer, 10));
  EXPECT_EQ(std::memcmp(buffer, bytes.data(), 10), 0);
  EXPECT_TRUE(f.Read(buffer, 0));
  EXPECT_FALSE(f.Read(nullptr, 1));
  EXPECT_FALSE(f.Read(buffer, -1));  // never handed to the OS as a count of ~4 GiB
  EXPECT_EQ(f.Tell(), 10u);

  // 100 bytes asked at 90: false, with the 10 that were there delivered.
  ASSERT_TRUE(f.Seek(90, 0));
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_FALSE(f.Read(buffer, 100));
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + 90, 10), 0);
  EXPECT_EQ(buffer[10], 0xEE);
  EXPECT_EQ(f.Tell(), 100u);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_FALSE(f.Read(buffer, 1));
}

TEST_F(FileTest, SeeksAndEndOfFile) {
  const std::string path = dir_.File("seek.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, std::string(100, 'x')));
  nqFile f;
  ASSERT_TRUE(f.OpenRead(path.c_str()));
  ASSERT_TRUE(f.Seek(40, 0));

  EXPECT_FALSE(f.Seek(0, 3));  // no such origin: no move
  EXPECT_FALSE(f.Seek(5, 0xFFFFFFFF));
  EXPECT_EQ(f.Tell(), 40u);
  EXPECT_FALSE(f.Seek(-1, 0));  // before the start: refused, no move
  EXPECT_FALSE(f.Seek(-41, 1));
  EXPECT_FALSE(f.Seek(-101, 2));
  EXPECT_EQ(f.Tell(), 40u);

  EXPECT_TRUE(f.Seek(-30, 1));
  EXPECT_EQ(f.Tell(), 10u);
  EXPECT_TRUE(f.Seek(-1, 2));
  EXPECT_EQ(f.Tell(), 99u);
  EXPECT_FALSE(f.IsEOF());
  EXPECT_TRUE(f.SeekToEnd());
  EXPECT_EQ(f.Tell(), 100u);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_TRUE(f.Seek(10, 2));  // past the end is allowed
  EXPECT_EQ(f.Tell(), 110u);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_TRUE(f.SeekToBegin());
  EXPECT_EQ(f.Tell(), 0u);
  EXPECT_FALSE(f.IsEOF());
}

TEST_F(FileTest, WritesLeaveTheSizeFoundAtOpen) {
  const std::string path = dir_.File("w.bin");
  nqFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 2));
  EXPECT_TRUE(f.Write("0123456789", 10));
  EXPECT_EQ(f.GetSize(), 0u);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_TRUE(f.Write("", 0));
  EXPECT_FALSE(f.Write(nullptr, 1));
  EXPECT_FALSE(f.Write("x", -1));
  // Writing past the end fills the gap with zeros.
  ASSERT_TRUE(f.Seek(12, 0));
  EXPECT_TRUE(f.Write("Z", 1));
  f.Flush();
  f.Close();
  EXPECT_EQ(nqtest::ReadWholeText(path), std::string("0123456789\0\0Z", 13));
}

TEST_F(FileTest, SetLengthEndsTheFileAtTheGivenLength) {
  const std::string path = dir_.File("len.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "0123456789"));
  nqFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 7));
  EXPECT_TRUE(f.SetLength(4));
  EXPECT_EQ(f.Tell(), 4u);
  EXPECT_EQ(f.GetSize(), 10u);  // the size found at open
  EXPECT_TRUE(f.SetLength(6));  // extends with zeros
  EXPECT_EQ(f.Tell(), 6u);
  // A failed move leaves the file as it was, wherever the pointer is.
  ASSERT_TRUE(f.Seek(2, 0));
  EXPECT_FALSE(f.SetLength(-1));
  EXPECT_EQ(f.Tell(), 2u);
  f.Close();
  EXPECT_EQ(nqtest::ReadWholeText(path), std::string("0123\0\0", 6));

  ASSERT_TRUE(f.OpenRead(path.c_str()));
  EXPECT_FALSE(f.SetLength(1));  // a read-only handle cannot be resized
  f.Close();
  EXPECT_EQ(nqtest::ReadWholeFile(path).size(), 6u);
}

TEST_F(FileTest, GetNameCutsToTheBuffer) {
  const std::string path = dir_.File("abcdefgh");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "x"));
  nqFile f;
  ASSERT_TRUE(f.OpenRead(path.c_str()));
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_TRUE(f.GetName(buffer, 5));
  EXPECT_EQ(std::string(buffer), path.substr(0, 4));
  ASSERT_TRUE(f.GetName(buffer, 1));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_FALSE(f.GetName(buffer, 0));
  EXPECT_FALSE(f.GetName(buffer, -1));
  EXPECT_FALSE(f.GetName(nullptr, 5));
}

TEST_F(FileTest, SetRootDirectoryStoresOneSeparatorAtTheEnd) {
  EXPECT_EQ(GetRootDirectory(), nullptr);
  SetRootDirectory("C:\\data");
  ASSERT_NE(GetRootDirectory(), nullptr);
  EXPECT_STREQ(GetRootDirectory(), "C:\\data\\");
  SetRootDirectory("D:/res/");
  EXPECT_STREQ(GetRootDirectory(), "D:/res/");
  SetRootDirectory("E:\\x\\");
  EXPECT_STREQ(GetRootDirectory(), "E:\\x\\");
  SetRootDirectory("");
  EXPECT_EQ(GetRootDirectory(), nullptr);
  SetRootDirectory("F:\\y");
  SetRootDirectory(nullptr);
  EXPECT_EQ(GetRootDirectory(), nullptr);
  // Cut to 259 characters; a separator is added only while there is room for it.
  const std::string longRoot(300, 'r');
  SetRootDirectory(longRoot.c_str());
  EXPECT_EQ(std::string(GetRootDirectory()), longRoot.substr(0, 259));
  SetRootDirectory(longRoot.substr(0, 258).c_str());
  EXPECT_EQ(std::string(GetRootDirectory()), longRoot.substr(0, 258) + "\\");
}

TEST_F(FileTest, OpensUnderTheRootDirectory) {
  // "sub" exists under the root but not in the current directory.
  std::filesystem::create_directory(dir_.File("sub"));
  ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File("a-root.tga"), "root"));
  ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File("sub") + "/b-root.tga", "bb"));
  nqFile f;
  EXPECT_FALSE(f.OpenRead("a-root.tga"));  // not in the current directory
  SetRootDirectory(dir_.Path().c_str());
  ASSERT_TRUE(f.OpenRead("a-root.tga"));
  EXPECT_EQ(Name(f), dir_.Path() + "\\a-root.tga");
  EXPECT_EQ(f.GetSize(), 4u);

  // The name is canonicalised before it is joined.
  ASSERT_TRUE(f.OpenRead("sub\\x\\..\\b-root.tga"));
  EXPECT_EQ(Name(f), dir_.Path() + "\\sub\\b-root.tga");
  EXPECT_EQ(f.GetSize(), 2u);
  ASSERT_TRUE(f.OpenRead(".\\sub\\.\\b-root.tga"));
  EXPECT_EQ(Name(f), dir_.Path() + "\\sub\\b-root.tga");

  // Mode 7 creates the file under the root when the caller's path cannot be opened.
  ASSERT_TRUE(f.Open("sub\\c-root.bin", 7));
  EXPECT_EQ(Name(f), dir_.Path() + "\\sub\\c-root.bin");
  EXPECT_TRUE(nqtest::FileExists(dir_.File("sub") + "/c-root.bin"));

  // The caller's own path is tried first.
  const std::string own = dir_.File("a-root.tga");
  ASSERT_TRUE(f.OpenRead(own.c_str()));
  EXPECT_EQ(Name(f), own);

  // Changing the root affects only later opens.
  SetRootDirectory(dir_.File("no-such-dir").c_str());
  EXPECT_EQ(Name(f), own);
  EXPECT_FALSE(f.OpenRead("a-root.tga"));
  ExpectClosed(f);
}

TEST_F(FileTest, ThirdAttemptFailsWhenThePathDoesNotFit) {
  std::filesystem::create_directory(dir_.File("sub"));
  SetRootDirectory(dir_.Path().c_str());
  nqFile f;
  // Longer than a path buffer: cannot be canonicalised.
  EXPECT_FALSE(f.OpenRead((std::string("sub\\") + std::string(300, 'n')).c_str()));
  // Fits alone, but not after the root: it is not cut down to some other name.
  const size_t room = 259 - std::strlen(GetRootDirectory());
  const std::string name = "sub\\" + std::string(room - 4 + 1, 'm');
  const std::string cut = "sub\\" + std::string(room - 4, 'm');
  ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File("sub") + "/" + cut.substr(4), "cut"));
  EXPECT_FALSE(f.OpenRead(name.c_str()));
  ExpectClosed(f);
  ASSERT_TRUE(f.OpenRead(cut.c_str()));  // the one that fits opens
  EXPECT_EQ(Name(f).size(), 259u);
}

TEST_F(FileTest, ShareModesFollowTheOpenModes) {
  // First open's mode, second open's mode, whether the second may open.
  struct ShareCase {
    uint32_t first, second;
    bool opens;
  };
  const ShareCase cases[] = {
      {1, 1, true},  {1, 2, true},  {1, 7, true},  {1, 9, true},   // read, shared r/w
      {2, 1, true},  {2, 2, false}, {2, 7, false}, {2, 9, false},  // r/w, shared read
      {7, 1, true},  {7, 7, false}, {9, 1, true},  {9, 9, true},   // 9: r/w, shared r/w
      {9, 7, false},
  };
  const std::string path = dir_.File("shared.bin");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    ASSERT_TRUE(nqtest::WriteWholeFile(path, "data"));
    nqFile a, b;
    ASSERT_TRUE(a.Open(path.c_str(), c.first));
    EXPECT_EQ(b.Open(path.c_str(), c.second), c.opens);
    if (!c.opens) {
      EXPECT_EQ(nq::platform::GetThreadError(), nq::platform::kErrorSharingViolation);
      EXPECT_EQ(a.GetSize(), c.first == 2 ? 0u : 4u);  // nothing was truncated by b
    }
    a.Close();
    EXPECT_EQ(b.Open(path.c_str(), c.second), true);  // free again once a is closed
  }
}

TEST_F(FileTest, SizeOf4GiBOrMoreIsRefused) {
  namespace pf = nq::platform;
  const std::string path = dir_.File("big.bin");
  pf::FileHandle h = pf::FileOpen(path.c_str(), pf::kGenericWrite, 0, pf::kCreateAlways);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(pf::FileSeek(h, int64_t{1} << 32, pf::kFileBegin, nullptr));
  ASSERT_TRUE(pf::FileSetEnd(h));  // sparse: 4 GiB exactly
  ASSERT_TRUE(pf::FileClose(h));
  nqFile f;
  EXPECT_FALSE(f.OpenRead(path.c_str()));
  ExpectClosed(f);

  h = pf::FileOpen(path.c_str(), pf::kGenericWrite, 0, pf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(pf::FileSeek(h, (int64_t{1} << 32) - 1, pf::kFileBegin, nullptr));
  ASSERT_TRUE(pf::FileSetEnd(h));
  ASSERT_TRUE(pf::FileClose(h));
  ASSERT_TRUE(f.OpenRead(path.c_str()));
  EXPECT_EQ(f.GetSize(), 0xFFFFFFFFu);
  ASSERT_TRUE(f.SeekToEnd());
  EXPECT_EQ(f.Tell(), 0xFFFFFFFFu);
  EXPECT_TRUE(f.IsEOF());
  ASSERT_TRUE(f.Seek(1, 1));  // at 4 GiB the position no longer fits: Tell fails
  EXPECT_EQ(f.Tell(), 0xFFFFFFFFu);
  f.Close();
  EXPECT_TRUE(pf::FileDelete(path.c_str()));
}

}  // namespace
