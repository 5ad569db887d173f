// nqFile: open modes, the three sources (members of a real mounted archive among
// them), root directory, share modes, reads, writes, seeks, names, lengths and the lock.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "fileio/nq_file.h"
#include "platform/autolock.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace {

using nq::platform::Call;

// The stored root directory, copied out; none when there is no root directory.
std::optional<std::string> Root() {
  char buffer[kRootDirectorySize] = "junk";
  const bool stored = CopyRootDirectory(buffer);
  EXPECT_EQ(stored, buffer[0] != '\0');
  if (!stored) return std::nullopt;
  return std::string(buffer);
}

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
      {0, false, false, false},
      {1, false, false, false},
      {2, true, true, true},
      {3, true, true, true},
      {4, true, false, true},
      {5, true, false, true},
      {6, true, false, true},
      {7, true, false, true},
      {8, false, false, true},
      {9, false, false, true},
      {0x7FFFFFFF, false, false, true},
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
    EXPECT_EQ(
        nqtest::ReadWholeText(existing),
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
  EXPECT_EQ(Root(), std::nullopt);
  SetRootDirectory("C:\\data");
  EXPECT_EQ(Root(), "C:\\data\\");
  SetRootDirectory("D:/res/");
  EXPECT_EQ(Root(), "D:/res/");
  SetRootDirectory("E:\\x\\");
  EXPECT_EQ(Root(), "E:\\x\\");
  SetRootDirectory("");
  EXPECT_EQ(Root(), std::nullopt);
  SetRootDirectory("F:\\y");
  SetRootDirectory(nullptr);
  EXPECT_EQ(Root(), std::nullopt);
  // Cut to 259 characters; a separator is added only while there is room for it.
  const std::string longRoot(300, 'r');
  SetRootDirectory(longRoot.c_str());
  EXPECT_EQ(Root(), longRoot.substr(0, 259));
  SetRootDirectory(longRoot.substr(0, 258).c_str());
  EXPECT_EQ(Root(), longRoot.substr(0, 258) + "\\");
}

// The root directory changes while other threads copy it and open under it: each copy
// is one whole value, and each open joins a name with one whole root, never part of one
// with part of the other.
TEST_F(FileTest, TheRootDirectoryIsSeenWhole) {
  const std::string dirs[2] = {dir_.File("first"), dir_.File(std::string(120, 's'))};
  for (int i = 0; i < 2; ++i) {
    std::filesystem::create_directory(dirs[i]);
    ASSERT_TRUE(nqtest::WriteWholeFile(dirs[i] + "/x.bin", std::string(1, char('0' + i))));
  }
  constexpr int kChanges = 2000;
  constexpr int kThreads = 3;
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  SetRootDirectory(dirs[0].c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      nqFile f;
      for (int i = 0; i < kChanges / 4; ++i) {
        const std::optional<std::string> root = Root();
        if (root != dirs[0] + "\\" && root != dirs[1] + "\\") torn.fetch_add(1);
        if (t == 0) continue;  // one thread only copies
        if (!f.OpenRead("x.bin")) {
          failed.fetch_add(1);
          continue;
        }
        char c = 0;
        const std::string name = Name(f);
        const int which = name == dirs[1] + "\\x.bin" ? 1 : 0;
        if (!f.Read(&c, 1) || name != dirs[which] + "\\x.bin" || c != '0' + which) {
          torn.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < kChanges; ++i) SetRootDirectory(dirs[i % 2].c_str());
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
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
  const size_t room = 259 - Root().value_or("").size();
  const std::string name = "sub\\" + std::string(room - 4 + 1, 'm');
  const std::string cut = "sub\\" + std::string(room - 4, 'm');
  ASSERT_TRUE(nqtest::WriteWholeFile(dir_.File("sub") + "/" + cut.substr(4), "cut"));
  EXPECT_FALSE(f.OpenRead(name.c_str()));
  ExpectClosed(f);
  ASSERT_TRUE(f.OpenRead(cut.c_str()));  // the one that fits opens
  EXPECT_EQ(Name(f).size(), 259u);
}

// The caller's path reaches the file layer as it is, up to the 260 characters the ANSI
// calls take; the name kept is cut to the 259 characters of a path buffer.
TEST_F(FileTest, PathsOf259And260CharactersOpenAnd261DoNot) {
  for (size_t length : {259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    std::string path = dir_.Path() + "\\";
    ASSERT_LE(length - path.size(), 255u);  // a name the file system takes
    path.append(length - path.size(), 'q');
    nqFile f;
    if (length > 260) {
      EXPECT_FALSE(f.Open(path.c_str(), 7));
      ExpectClosed(f);
      continue;
    }
    ASSERT_TRUE(f.Open(path.c_str(), 7));  // created
    EXPECT_EQ(Name(f), path.substr(0, 259));
    EXPECT_TRUE(f.Write("x", 1));
    ASSERT_TRUE(f.OpenRead(path.c_str()));
    EXPECT_EQ(f.GetSize(), 1u);
    f.Close();
    EXPECT_TRUE(nq::platform::FileDelete(path.c_str()));
  }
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

// A real archive file of the given members, opened in `archive`.
void OpenArchiveOf(nqArchive& archive, const nqtest::TempDir& dir, const std::string& file,
                   const std::vector<std::pair<std::string, std::string>>& members) {
  nqtest::ArchiveBuilder builder(static_cast<uint32_t>(members.size()) + 1);
  for (const auto& [name, data] : members) builder.Add(name, data);
  const std::string path = dir.File(file);
  ASSERT_TRUE(nqtest::WriteWholeFile(path, builder.Build()));
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
}

// A real archive seen through the member interface, which notices two threads inside
// it at once (the archive's own lock would hide a missing lock in nqFile).
class WatchedArchive final : public nqArchiveMembers {
 public:
  explicit WatchedArchive(nqArchive* archive) : archive_(archive) {}
  bool Overlapped() const { return overlapped_; }

  void* OpenMember(const char* name, uint32_t* storedSize) override {
    return archive_->OpenMember(name, storedSize);
  }
  uint32_t GetMemberSize(void* member) override { return archive_->GetMemberSize(member); }
  bool ReadMember(void* member, void* buffer, uint32_t* count) override {
    Inside inside(this);
    return archive_->ReadMember(member, buffer, count);
  }
  uint32_t GetMemberPosition(void* member) override {
    Inside inside(this);
    return archive_->GetMemberPosition(member);
  }
  bool SeekMember(void* member, int32_t distance, uint32_t origin) override {
    Inside inside(this);
    return archive_->SeekMember(member, distance, origin);
  }
  void CloseMember(void* member) override { archive_->CloseMember(member); }

 private:
  struct Inside {
    explicit Inside(WatchedArchive* a) : archive(a) {
      if (archive->inside_.fetch_add(1) != 0) archive->overlapped_ = true;
      for (int i = 0; i < 20; ++i) std::this_thread::yield();  // widen the window
    }
    ~Inside() { archive->inside_.fetch_sub(1); }
    WatchedArchive* archive;
  };
  nqArchive* archive_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

// No such directory in the current one, so the first attempt cannot open these.
const char kMemberName[] = "pack-dir\\member.bin";

TEST_F(FileTest, MembersOfTheMountedArchive) {
  nqArchive archive;
  OpenArchiveOf(archive, dir_, "members.arc", {{kMemberName, "member data"}});
  nqFile f;
  EXPECT_FALSE(f.OpenRead(kMemberName));  // nothing mounted
  MountArchive(&archive);
  EXPECT_EQ(GetMountedArchive(), &archive);
  ASSERT_TRUE(f.Open(kMemberName, 2));  // any mode: members are read-only anyway
  EXPECT_EQ(Name(f), kMemberName);
  EXPECT_EQ(f.GetSize(), 11u);
  EXPECT_EQ(archive.GetOpenMemberCount(), 1);

  char buffer[32] = {};
  EXPECT_TRUE(f.Read(buffer, 6));
  EXPECT_EQ(std::string(buffer, 6), "member");
  EXPECT_EQ(f.Tell(), 6u);
  EXPECT_FALSE(f.IsEOF());
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_FALSE(f.SetLength(0));
  f.Flush();
  EXPECT_FALSE(f.Seek(0, 3));
  EXPECT_TRUE(f.Seek(-7, 1));  // before the start of a member: back to its start
  EXPECT_EQ(f.Tell(), 0u);
  EXPECT_TRUE(f.Seek(-4, 2));
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_FALSE(f.Read(buffer, 10));  // short: the last 4 bytes arrive
  EXPECT_EQ(std::string(buffer), "data");
  EXPECT_TRUE(f.IsEOF());
  EXPECT_TRUE(f.SeekToBegin());
  EXPECT_EQ(f.Tell(), 0u);

  // A failed re-open gives the handle back and clears the flag.
  EXPECT_FALSE(f.OpenRead("pack-dir\\absent.bin"));
  EXPECT_EQ(archive.GetOpenMemberCount(), 0);
  ExpectClosed(f);
}

TEST_F(FileTest, SourcesAreTriedInOrder) {
  std::filesystem::create_directory(dir_.File("pack-dir"));
  const std::string diskPath = dir_.File("pack-dir") + "/member.bin";
  ASSERT_TRUE(nqtest::WriteWholeFile(diskPath, "from the root"));
  nqArchive archive;
  OpenArchiveOf(archive, dir_, "sources.arc",
                {{kMemberName, "from the archive"}, {diskPath, "shadowed"}});
  SetRootDirectory(dir_.Path().c_str());
  MountArchive(&archive);

  nqFile f;
  ASSERT_TRUE(f.OpenRead(diskPath.c_str()));  // the caller's path first
  EXPECT_EQ(f.GetSize(), 13u);
  ASSERT_TRUE(f.OpenRead(kMemberName));  // then the archive
  EXPECT_EQ(f.GetSize(), 16u);
  f.Close();
  UnmountArchive();
  ASSERT_TRUE(f.OpenRead(kMemberName));  // then the root directory
  EXPECT_EQ(f.GetSize(), 13u);
  EXPECT_EQ(Name(f), dir_.Path() + "\\pack-dir\\member.bin");
  MountArchive(&archive);
  ASSERT_TRUE(f.OpenRead("pack-dir\\x\\..\\member.bin"));  // not a member name
  EXPECT_EQ(f.GetSize(), 13u);
  f.Close();
  EXPECT_EQ(archive.GetOpenMemberCount(), 0);
}

TEST_F(FileTest, MemberHandlesNeverOutliveTheirArchive) {
  nqArchive archive, other;
  OpenArchiveOf(archive, dir_, "one.arc", {{kMemberName, "0123456789"}});
  OpenArchiveOf(other, dir_, "other.arc", {{kMemberName, "other"}});
  MountArchive(&archive);
  nqFile f;
  ASSERT_TRUE(f.OpenRead(kMemberName));
  char buffer[4];
  ASSERT_TRUE(f.Read(buffer, 2));

  // Unmounted: the member fails quietly; nothing reaches the OS.
  UnmountArchive();
  nq::platform::InjectFault(Call::kReadFile, 1, 1, true);  // counts any OS read
  nq::platform::InjectFault(Call::kSetFilePointer, 1, 1, true);
  EXPECT_FALSE(f.Read(buffer, 1));
  EXPECT_EQ(f.Tell(), 0xFFFFFFFFu);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_FALSE(f.Seek(0, 0));
  EXPECT_EQ(f.GetSize(), 10u);
  EXPECT_EQ(nq::platform::FaultCallsSeen(Call::kReadFile), 0);
  EXPECT_EQ(nq::platform::FaultCallsSeen(Call::kSetFilePointer), 0);
  nq::platform::ClearFaults();

  // Mounted again: the same archive serves it again; another one is never asked.
  MountArchive(&other);
  EXPECT_FALSE(f.Read(buffer, 1));
  MountArchive(&archive);
  EXPECT_TRUE(f.Read(buffer, 1));
  EXPECT_EQ(buffer[0], '2');
  EXPECT_EQ(f.Tell(), 3u);

  // Closed while unmounted: forgotten, not handed to anyone.
  {
    nqFile g;
    ASSERT_TRUE(g.OpenRead(kMemberName));
    EXPECT_EQ(archive.GetOpenMemberCount(), 2);
    UnmountArchive();
    MountArchive(&other);
    g.Close();
    EXPECT_EQ(other.GetOpenMemberCount(), 0);  // other was not handed g's handle
    ExpectClosed(g);
  }
  EXPECT_EQ(archive.GetOpenMemberCount(), 2);  // the second handle was never given back
  MountArchive(&archive);
  f.Close();
  EXPECT_EQ(archive.GetOpenMemberCount(), 1);
}

TEST_F(FileTest, FailedCallsMakeTheOperationsFail) {
  namespace pf = nq::platform;
  const std::string path = dir_.File("faults.bin");
  nqFile f;
  // The second of three writes fails (disk full); the others land.
  ASSERT_TRUE(f.Open(path.c_str(), 2));
  pf::InjectFault(Call::kWriteFile, 2, pf::kErrorDiskFull);
  EXPECT_TRUE(f.Write("aa", 2));
  EXPECT_FALSE(f.Write("bb", 2));
  EXPECT_TRUE(f.Write("cc", 2));
  f.Close();
  EXPECT_EQ(nqtest::ReadWholeText(path), "aacc");

  // A size that cannot be read refuses the file, and its handle is closed again.
  pf::InjectFault(Call::kGetFileSize, 1, pf::kErrorInvalidHandle);
  EXPECT_FALSE(f.Open(path.c_str(), 7));
  ExpectClosed(f);
  pf::FileHandle exclusive =
      pf::FileOpen(path.c_str(), pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
  EXPECT_NE(exclusive, nullptr);  // no handle of ours is left on it
  if (exclusive) pf::FileClose(exclusive);

  // Every open attempt fails: the caller's path and the root join are both tried.
  pf::InjectFault(Call::kCreateFile, 1, pf::kErrorAccessDenied, true);
  EXPECT_FALSE(f.OpenRead(path.c_str()));
  EXPECT_EQ(pf::FaultCallsSeen(Call::kCreateFile), 2);
  pf::ClearFaults();

  ASSERT_TRUE(f.Open(path.c_str(), 7));
  pf::InjectFault(Call::kReadFile, 1, pf::kErrorInvalidFunction);
  char buffer[4];
  EXPECT_FALSE(f.Read(buffer, 1));
  EXPECT_TRUE(f.Read(buffer, 1));

  // A failed position query: Tell fails, and so IsEOF is true.
  pf::InjectFault(Call::kSetFilePointer, 1, pf::kErrorInvalidFunction);
  EXPECT_EQ(f.Tell(), 0xFFFFFFFFu);
  pf::InjectFault(Call::kSetFilePointer, 1, pf::kErrorInvalidFunction);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_EQ(f.Tell(), 1u);

  // SetLength: a failed move leaves the end alone; a failed end-of-file call is false.
  pf::InjectFault(Call::kSetFilePointer, 1, pf::kErrorInvalidFunction);
  pf::InjectFault(Call::kSetEndOfFile, 1000, pf::kErrorInvalidFunction);  // counts calls
  EXPECT_FALSE(f.SetLength(2));
  EXPECT_EQ(pf::FaultCallsSeen(Call::kSetEndOfFile), 0);
  pf::InjectFault(Call::kSetEndOfFile, 1, pf::kErrorDiskFull);
  EXPECT_FALSE(f.SetLength(2));
  pf::ClearFaults();

  // A failed flush goes unnoticed, and the file still closes.
  pf::InjectFault(Call::kFlushFileBuffers, 1, pf::kErrorDiskFull, true);
  f.Close();
  ExpectClosed(f);
  pf::ClearFaults();
  EXPECT_EQ(nqtest::ReadWholeText(path), "aacc");
}

// Overrides that call other locked operations from inside locked ones: the lock must
// be re-entrant, and the calls go through the virtual slots.
class NestingFile final : public nqFile {
 public:
  int tells = 0, flushes = 0;
  uint32_t Tell() override {
    ++tells;
    char name[8];
    GetName(name, sizeof name);
    GetSize();
    return nqFile::Tell();
  }
  void Flush() override {
    ++flushes;
    IsEOF();
    nqFile::Flush();
  }
};

// Opens another file right after the preliminary Close of Open, as a second thread's
// Open on the same object can between that Close and the lock.
class InterleavedOpenFile final : public nqFile {
 public:
  std::string other;
  void Close() override {
    nqFile::Close();
    if (!other.empty()) {
      const std::string path = other;
      other.clear();
      nqFile::Open(path.c_str(), kOpenModeRead);
    }
  }
};

TEST_F(FileTest, AFileOpenedInBetweenIsClosedNotLeaked) {
  namespace pf = nq::platform;
  const std::string a = dir_.File("a.bin"), b = dir_.File("b.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(a, "aaa"));
  ASSERT_TRUE(nqtest::WriteWholeFile(b, "bb"));
  InterleavedOpenFile f;
  f.other = b;
  ASSERT_TRUE(f.OpenRead(a.c_str()));
  EXPECT_EQ(Name(f), a);
  EXPECT_EQ(f.GetSize(), 3u);
  f.Close();
  pf::FileHandle exclusive =
      pf::FileOpen(b.c_str(), pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
  EXPECT_NE(exclusive, nullptr);  // no handle of ours is left on b
  if (exclusive) pf::FileClose(exclusive);
}

TEST_F(FileTest, LockIsReentrant) {
  const std::string path = dir_.File("nest.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "abc"));
  NestingFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 7));
  EXPECT_FALSE(f.IsEOF());  // IsEOF -> Tell -> GetName, GetSize
  EXPECT_EQ(f.tells, 1);
  f.Close();  // Close -> Flush -> IsEOF -> Tell
  EXPECT_EQ(f.flushes, 1);
  EXPECT_EQ(f.tells, 2);
  ASSERT_TRUE(f.Open(path.c_str(), 1));
  ASSERT_TRUE(f.Open(path.c_str(), 1));  // Open -> Close -> Flush
  EXPECT_EQ(f.flushes, 2);
}

TEST_F(FileTest, OperationsFromSeveralThreadsAreSerialised) {
  constexpr int kRecords = 2000;
  constexpr int kThreads = 4;
  std::string bytes;
  for (uint32_t i = 0; i < kRecords; ++i) bytes.append(reinterpret_cast<const char*>(&i), 4);
  const std::string path = dir_.File("records.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, bytes));
  nqArchive real;
  OpenArchiveOf(real, dir_, "records.arc", {{kMemberName, bytes}});
  WatchedArchive archive(&real);
  MountArchive(&archive);

  for (const std::string& name : {path, std::string(kMemberName)}) {
    SCOPED_TRACE(name);
    nqFile f;
    ASSERT_TRUE(f.OpenRead(name.c_str()));
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&f, &seen, t] {
        uint32_t value;
        while (f.Read(&value, 4)) {
          seen[t].push_back(value);
          f.IsEOF();
          f.GetSize();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<int> count(kRecords, 0);
    for (const auto& values : seen) {
      for (uint32_t v : values) {
        ASSERT_LT(v, static_cast<uint32_t>(kRecords));
        ++count[v];
      }
    }
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(count[i], 1) << i;
    EXPECT_TRUE(f.IsEOF());
  }
  EXPECT_FALSE(archive.Overlapped());
}

TEST_F(FileTest, LockFailureThrowsTheOutOfMemoryStatus) {
  const std::string path = dir_.File("lock.bin");
  ASSERT_TRUE(nqtest::WriteWholeFile(path, "abc"));
  nqFile f;
  ASSERT_TRUE(f.OpenRead(path.c_str()));
  nq::platform::InjectFault(Call::kEnterCriticalSection, 1, nq::platform::kErrorNotEnoughMemory);
  try {
    f.GetSize();
    ADD_FAILURE() << "no exception";
  } catch (unsigned long status) {
    EXPECT_EQ(status, 0xC0000017UL);
  }
  // The argument checks of GetName take no lock.
  nq::platform::InjectFault(Call::kEnterCriticalSection, 1, nq::platform::kErrorNotEnoughMemory,
                            true);
  EXPECT_FALSE(f.GetName(nullptr, 4));
  EXPECT_THROW(f.Tell(), unsigned long);
  EXPECT_THROW(f.Open(path.c_str(), 1), unsigned long);
  nq::platform::ClearFaults();
  // The section was never left held: another thread takes it at once.
  uint32_t size = 0;
  std::thread([&] { size = f.GetSize(); }).join();
  EXPECT_EQ(size, 3u);

  // The guard itself: the flag stays clear after a failed Lock.
  nq::platform::CriticalSection section;
  nqAutoLock guard(&section, false);
  nq::platform::InjectFault(Call::kEnterCriticalSection, 1, nq::platform::kErrorNotEnoughMemory);
  EXPECT_THROW(guard.Lock(), unsigned long);
  EXPECT_FALSE(guard.IsLocked());
  guard.Lock();
  EXPECT_TRUE(guard.IsLocked());
  guard.Unlock();
  EXPECT_FALSE(guard.IsLocked());
}

}  // namespace
