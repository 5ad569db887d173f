// The archive's write side: creation, adding, editing and the file list, checked byte
// for byte against the test-side builder and read back through the reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/md5.h"
#include "archive/memory_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "support/archive_builder.h"
#include "support/archive_write_support.h"

namespace {

using namespace nqtest;
namespace pf = nq::platform;

// Makes archives through nqArchive, in new files and inside host files, and compares the written
// bytes with an image that ArchiveBuilder lays out from the same members in the same order.
// Members are added between EditArchive and the end of the edit, which CloseAllArchives or the
// destructor brings about; that end stores the file list, so finished files are compared after it.
// Both sides get this one list time, since it is part of the compared bytes. Refusals are checked
// through the thread error and the lines that Reports() returns.
const nqFileTime kListTime = Time(2020, 2, 2, 2, 2, 2);

// Copies the first n bytes, or the whole vector when it is shorter; without the minimum the end
// iterator would run past the data.
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

// ---- Creation -------------------------------------------------------------------------

TEST_F(ArchiveWriteTest, CreateArchiveSizesTable) {
  struct Case {
    uint32_t slots;
    size_t size;
    uint32_t indexOffset;
  };
  const Case cases[] = {{0, 40, 40}, {1, 104, 56}, {1000, 64040, 16040}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    const std::string path = Create("c" + std::to_string(c.slots) + ".nqa", c.slots, 7);
    const Bytes bytes = ReadWholeFile(path);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes, ArchiveBuilder(c.slots, 7).WithoutFileList().Build());
    EXPECT_EQ(Get32(bytes, 16), c.size);
    EXPECT_EQ(Get32(bytes, 24), c.indexOffset);
    EXPECT_EQ(Get32(bytes, 28), c.slots);
    EXPECT_EQ(Get32(bytes, 32), c.slots);
  }
}

TEST_F(ArchiveWriteTest, CreateArchiveReplacesRefusesAndReports) {
  nqArchive archive;
  // The old file is longer than the new archive of 40 + 2 * 64 = 168 bytes, so the size check
  // fails if an old tail is left behind.
  const std::string path = Write("old.bin", Bytes(5000, 0xAB));
  ASSERT_TRUE(archive.CreateArchive(path.c_str(), 0, 2));
  EXPECT_EQ(ReadWholeFile(path).size(), 168u);

  EXPECT_FALSE(archive.CreateArchive(nullptr, 0, 1));
  EXPECT_FALSE(archive.CreateArchive("", 0, 1));
  // 40 + 64n must fit in 32 bits; nothing is created otherwise.
  const std::string big = dir_.File("big.nqa");
  pf::SetThreadError(0);
  // 67108864 * 64 is exactly 2^32, which wraps to 0 in 32 bits and would pass for tables of no
  // bytes. One slot fewer gives 4294967272 bytes with the header, which still fits.
  EXPECT_FALSE(archive.CreateArchive(big.c_str(), 0, 67108864));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorInvalidParameter);
  EXPECT_FALSE(FileExists(big));
  const std::string missing = dir_.File("none/x.nqa");
  EXPECT_FALSE(archive.CreateArchive(missing.c_str(), 0, 1));
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "50 nqArchive::CreateArchive():Can't create null file!",
                           "50 nqArchive::CreateArchive():Can't create null file!",
                           "100 nqArchive::CreateArchive(" + big + "):too many slots!",
                           "100 nqArchive::CreateArchive(" + missing + "):create file failed!",
                       }));
}

TEST_F(ArchiveWriteTest, CreateArchiveInFileKeepsTheHostAndAddsATrailerOnlyAtItsEnd) {
  nqArchive archive;
  // Inside a longer host: bytes 100 to 267 change, nothing else, and no trailer.
  const Bytes host = Noise(900, 3);
  const std::string inside = Write("inside.bin", host);
  ASSERT_TRUE(archive.CreateArchiveInFile(inside.c_str(), 100, 9, 2));
  Bytes expected = host;
  const Bytes empty = ArchiveBuilder(2, 9).WithoutFileList().Build();
  std::copy(empty.begin(), empty.end(), expected.begin() + 100);
  EXPECT_EQ(ReadWholeFile(inside), expected);

  // Reaching the host's end: a trailer behind the tables, and the archive opens both
  // at its offset and through the trailer.
  const Bytes shortHost = Noise(150, 4);
  // The archive ends at 268 and the host at 150, so the host's bytes from 100 on are replaced and
  // the file grows to 268 bytes plus a trailer of 4. The trailer holds the archive's offset, 100,
  // low byte first.
  const std::string atEnd = Write("atend.bin", shortHost);
  ASSERT_TRUE(archive.CreateArchiveInFile(atEnd.c_str(), 100, 9, 2));
  Bytes withTrailer = Head(shortHost, 100);
  withTrailer.insert(withTrailer.end(), empty.begin(), empty.end());
  withTrailer.insert(withTrailer.end(), {100, 0, 0, 0});
  EXPECT_EQ(ReadWholeFile(atEnd), withTrailer);
  // The file begins with host noise, so opening at 0 has to go by the trailer.
  EXPECT_TRUE(archive.OpenArchive(atEnd.c_str(), 0));
  EXPECT_EQ(archive.GetArchiveCount(), 1);

  // At offset 0 it is a plain archive file: no trailer.
  const std::string plain = Write("plain.bin", Bytes(10, 1));
  ASSERT_TRUE(archive.CreateArchiveInFile(plain.c_str(), 0, 9, 2));
  EXPECT_EQ(ReadWholeFile(plain), empty);

  const std::string missing = dir_.File("missing.bin");
  // The host must exist already: a missing one is reported and not created.
  EXPECT_FALSE(archive.CreateArchiveInFile(missing.c_str(), 0, 0, 1));
  EXPECT_FALSE(FileExists(missing));
  EXPECT_FALSE(archive.CreateArchiveInFile(inside.c_str(), -1, 0, 1));  // silent
  EXPECT_FALSE(archive.CreateArchiveInFile("", 0, 0, 1));
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "100 nqArchive::CreateArchiveInFile(" + missing + "):must have a file!",
                           "50 nqArchive::CreateArchiveInFile():Can't create null file!"}));
}

// ---- Adding, against the builder ----------------------------------------------------------

struct Content {
  std::string name;
  Bytes data;
  nqFileTime time;
};

// The sizes lie around the block size of 65536. The first member ends in a short fourth block of
// 3392 bytes, exact.bin fills one block, and one-more.bin needs a second block for a single byte.
std::vector<Content> SampleMembers() {
  return {
      {"text\\notes.txt", Compressible(200000, 1), Time(2021, 3, 4)},
      {"noise.bin", Noise(65536, 2), Time(2022, 5, 6)},  // stored plain
      {"tiny.bin", Noise(100, 3), Time(2023, 7, 8)},     // compressed, though longer
      {"exact.bin", Compressible(65536, 4), Time(2019, 1, 1)},
      {"one-more.bin", Compressible(65537, 5), Time(2018, 12, 31, 23, 59, 59)},
      {"mixed.bin",
       [] {
         // Of these 160000 bytes the first block is pure noise, the second starts with the last
         // 4464 noise bytes and goes on with compressible data, and the third holds the remaining
         // 28928. Plain and compressed blocks thus meet in one chain.
         Bytes b = Noise(70000, 6);
         const Bytes c = Compressible(90000, 7);
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }(),
       Time(2024, 2, 29)},
  };
}

// Adds the sample members to the archive and to the builder in step. They are read back while the
// edit is still open and again by a second object from the finished file, so both the edit's own
// view and the stored tables are tested.
TEST_F(ArchiveWriteTest, AMemberPerPieceMatchesTheBuilderByteForByte) {
  const std::string path = Create("a.nqa", 16, 0x1234);
  ArchiveBuilder builder(16, 0x1234);
  builder.FileListTime(kListTime);
  {
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
    for (const Content& c : SampleMembers()) {
      ASSERT_TRUE(Add(archive, path, c.name, c.data, c.time)) << c.name;
      builder.Add(c.name, c.data, BlockMode::kAuto, c.time);
      // Found at once, long before the edit ends.
      Bytes back;
      ASSERT_TRUE(ReadAll(archive, c.name.c_str(), &back));
      EXPECT_EQ(back, c.data);
      EXPECT_TRUE(archive.VerifyMember(path.c_str(), c.name.c_str()));
    }
    archive.CloseAllArchives();
  }
  EXPECT_EQ(ReadWholeFile(path), builder.Build());

  nqArchive reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), 0));
  for (const Content& c : SampleMembers()) {
    Bytes back;
    ASSERT_TRUE(ReadAll(reader, c.name.c_str(), &back));
    EXPECT_EQ(back, c.data) << c.name;
    EXPECT_TRUE(reader.VerifyMember(path.c_str(), c.name.c_str())) << c.name;
    void* member = reader.OpenMember(c.name.c_str(), nullptr);
    nqFileTime t;
    ASSERT_TRUE(reader.GetMemberTime(member, &t));
    EXPECT_TRUE(SameTime(t, c.time));
    reader.CloseMember(member);
  }
}

// The second edit writes d where the first list's block began and stores the list again behind it,
// so the file must equal one built from the four members in one go. A list that was kept would
// leave its block between c and d.
TEST_F(ArchiveWriteTest, ASecondEditReplacesTheListAndKeepsTheOrderOfAdding) {
  const std::string path = Create("two.nqa", 8);
  const Bytes a = Compressible(1000, 1), b = Noise(70000, 2), c = Compressible(5, 3),
              d = Compressible(140000, 4);
  {
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
    ASSERT_TRUE(Add(archive, path, "a", a, Time(2001, 1, 1)));
    ASSERT_TRUE(Add(archive, path, "b", b, Time(2002, 1, 1)));
    ASSERT_TRUE(Add(archive, path, "c", c, Time(2003, 1, 1)));
  }  // the destructor ends the edit
  {
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
    ASSERT_TRUE(Add(archive, path, "d", d, Time(2004, 1, 1)));
    archive.CloseAllArchives();
  }
  // One list of four records, after d's blocks; no second copy of the first list.
  ArchiveBuilder builder(8);
  builder.FileListTime(kListTime)
      .Add("a", a, BlockMode::kAuto, Time(2001, 1, 1))
      .Add("b", b, BlockMode::kAuto, Time(2002, 1, 1))
      .Add("c", c, BlockMode::kAuto, Time(2003, 1, 1))
      .Add("d", d, BlockMode::kAuto, Time(2004, 1, 1));
  EXPECT_EQ(ReadWholeFile(path), builder.Build());
  nqArchive reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), 0));
  Bytes list;
  ASSERT_TRUE(ReadAll(reader, "(filelist)", &list));
  // Four records of 260 bytes make 1040. A zero follows the name within its record, so the C
  // string read at 260 * i stops there.
  ASSERT_EQ(list.size(), 1040u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[260 * i])), std::string(1, 'a' + i));
  }
}

TEST_F(ArchiveWriteTest, AnEditWithNothingAddedStoresAnEmptyListAndKeepsTheSize) {
  const std::string path = Create("e.nqa", 3);
  {
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  }
  const Bytes bytes = ReadWholeFile(path);
  // A list of no records still takes a slot and an index entry, but its size is 0 and no block is
  // written, so the file keeps its 232 bytes.
  EXPECT_EQ(bytes, ArchiveBuilder(3).FileListTime(kListTime).Build());
  EXPECT_EQ(bytes.size(), 40u + 64 * 3);
  EXPECT_EQ(Get32(bytes, 40 + 8), 1u);       // slot 0 is used ...
  EXPECT_EQ(Get32(bytes, 40 + 48 + 8), 0u);  // ... by a member of no blocks
}

TEST_F(ArchiveWriteTest, AFullTableRefusesTheMemberAndTheListIsLost) {
  const std::string path = Create("full.nqa", 2);
  {
    nqArchive archive;
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
    ASSERT_TRUE(Add(archive, path, "x", Compressible(10, 1), Time(2001, 1, 1)));
    ASSERT_TRUE(Add(archive, path, "y", Compressible(10, 2), Time(2002, 1, 1)));
    pf::SetThreadError(0);
    EXPECT_FALSE(Add(archive, path, "z", Compressible(10, 3), Time(2003, 1, 1)));
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorCannotMake);
  }
  // No room for "(filelist)" when the edit ends.
  ArchiveBuilder builder(2);
  // Neither side sets a list time, since no list reaches the bytes. The equality below also shows
  // that the refused member left nothing in the file.
  builder.Add("x", Compressible(10, 1), BlockMode::kAuto, Time(2001, 1, 1))
      .Add("y", Compressible(10, 2), BlockMode::kAuto, Time(2002, 1, 1));
  EXPECT_EQ(ReadWholeFile(path), builder.Build());

  // Without slots, an edit opens, takes nothing and stores no list.
  const std::string none = Create("none.nqa", 0);
  {
    nqArchive archive;
    ASSERT_TRUE(archive.EditArchive(none.c_str(), 0));
    EXPECT_FALSE(Add(archive, none, "x", Compressible(10, 1), Time(2001, 1, 1)));
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorCannotMake);
  }
  EXPECT_EQ(ReadWholeFile(none).size(), 40u);
}

// Both offsets must lead to the same archive: 333 names its start directly, while at 0 there is
// host noise and the trailer is used. The file grows at its end, so the trailer has to stand
// behind the new data; BuildIn lays out that final form behind the same host.
TEST_F(ArchiveWriteTest, AnEmbeddedArchiveIsEditedThroughItsTrailerOrAtItsOffset) {
  const Bytes host = Noise(333, 9);
  const Bytes a = Compressible(80000, 1), b = Noise(3000, 2);
  for (uint32_t offset : {0u, 333u}) {
    SCOPED_TRACE(offset);
    const std::string path = Write("host" + std::to_string(offset) + ".bin",
                                   ArchiveBuilder(4)
                                       .FileListTime(kListTime)
                                       .Add("a", a, BlockMode::kAuto, Time(2001, 1, 1))
                                       .BuildIn(host));
    {
      nqArchive archive;
      archive.SetFileListTime(&kListTime);
      ASSERT_TRUE(archive.EditArchive(path.c_str(), offset));
      ASSERT_TRUE(Add(archive, path, "b", b, Time(2002, 1, 1)));
    }
    ArchiveBuilder builder(4);
    builder.FileListTime(kListTime)
        .Add("a", a, BlockMode::kAuto, Time(2001, 1, 1))
        .Add("b", b, BlockMode::kAuto, Time(2002, 1, 1));
    EXPECT_EQ(ReadWholeFile(path), builder.BuildIn(host));
  }
}

// The edit takes the place of the two open archives, so the count falls to 1, and opening the
// edited path again in the same object adds none. A second object can open the file neither for
// reading nor for editing until the edit is closed.
TEST_F(ArchiveWriteTest, AnEditClosesWhatWasOpenAndHoldsTheFileForWriting) {
  const std::string one = Create("one.nqa", 2);
  const std::string two = Create("two.nqa", 2);
  nqArchive archive;
  ASSERT_TRUE(archive.OpenArchive(one.c_str(), 0));
  ASSERT_TRUE(archive.OpenArchive(two.c_str(), 0));
  ASSERT_TRUE(archive.EditArchive(one.c_str(), 0));
  EXPECT_EQ(archive.GetArchiveCount(), 1);
  // Open at once in this object; refused to another one while the edit lasts.
  EXPECT_TRUE(archive.OpenArchive(one.c_str(), 0));
  EXPECT_EQ(archive.GetArchiveCount(), 1);
  nqArchive other;
  EXPECT_FALSE(other.OpenArchive(one.c_str(), 0));
  EXPECT_FALSE(other.EditArchive(one.c_str(), 0));
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "100 nqArchive::OpenArchive(" + one + "):Open file failed!",
                           "100 nqArchive::EditArchive(" + one + "):Open file failed!"}));
  archive.CloseAllArchives();
  EXPECT_TRUE(other.OpenArchive(one.c_str(), 0));
}

// A null path is reported under the name of OpenArchive and with 50, unlike the two paths that are
// tried and fail. The count of 0 shows that a failed attempt keeps nothing open.
TEST_F(ArchiveWriteTest, EditArchiveReportsWhatItCannotOpen) {
  nqArchive archive;
  const std::string notArchive = Write("plain.txt", Bytes(100, 'x'));
  const std::string missing = dir_.File("missing.nqa");
  EXPECT_FALSE(archive.EditArchive(nullptr, 0));
  EXPECT_FALSE(archive.EditArchive(missing.c_str(), 0));
  EXPECT_FALSE(archive.EditArchive(notArchive.c_str(), 0));
  EXPECT_EQ(archive.GetArchiveCount(), 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           "50 nqArchive::OpenArchive():Open null file!",
                           "100 nqArchive::EditArchive(" + missing + "):Open file failed!",
                           "100 nqArchive::EditArchive(" + notArchive +
                               "):Invalid file version or bad format!"}));
}

// ---- AddFile ------------------------------------------------------------------------------

TEST_F(ArchiveWriteTest, AddFileNamesTable) {
  const std::string path = Create("names.nqa", 16);
  const std::string source = Write("x.tga", Compressible(300, 1));
  struct Case {
    const char* directory;
    const char* member;
    const char* stored;
  };
  const Case cases[] = {
      {".\\data\\", nullptr, "data\\x.tga"},    {nullptr, nullptr, "x.tga"},
      {"deep\\er", nullptr, "deep\\er\\x.tga"}, {"\\\\lead\\", nullptr, "lead\\x.tga"},
      {"a\\.\\b", nullptr, "a\\b\\x.tga"},      {"ignored", "y.bin", "y.bin"},
  };
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(archive.AddFile(path.c_str(), source.c_str(), c.directory, c.member));
    Bytes back;
    ASSERT_TRUE(ReadAll(archive, c.stored, &back));
    EXPECT_EQ(back, Compressible(300, 1));
  }
  // An empty directory names the file alone, which is there already.
  EXPECT_FALSE(archive.AddFile(path.c_str(), source.c_str(), "", nullptr));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileExists);
}

TEST_F(ArchiveWriteTest, AddFileFailuresAndTheirErrors) {
  const std::string path = Create("err.nqa", 8);
  const std::string other = Create("other.nqa", 8);
  const std::string source = Write("s.bin", Compressible(1000, 1));
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  ASSERT_TRUE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "Name.Bin"));
  struct Case {
    const char* archivePath;
    const char* sourcePath;
    const char* member;
    uint32_t error;
  };
  const std::string missing = dir_.File("missing.bin");
  // The names n1 to n5 are not in the archive, so the rows that use them cannot fail for a name
  // already taken.
  const Case cases[] = {
      {nullptr, source.c_str(), "n1", pf::kErrorInvalidParameter},
      {"", source.c_str(), "n2", pf::kErrorInvalidParameter},
      {path.c_str(), nullptr, "n3", pf::kErrorInvalidParameter},
      {path.c_str(), "", "n4", pf::kErrorInvalidParameter},
      {path.c_str(), source.c_str(), "NAME.BIN", pf::kErrorFileExists},  // a-z match A-Z
      {path.c_str(), source.c_str(), "\\name.bin", pf::kErrorFileExists},
      // Not open at all: opened read-only, and it stays open.
      {other.c_str(), source.c_str(), "n5", pf::kErrorFileReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    pf::SetThreadError(0);
    EXPECT_FALSE(archive.AddFile(c.archivePath, c.sourcePath, nullptr, c.member));
    EXPECT_EQ(pf::GetThreadError(), c.error);
  }
  // The edited archive and the one that the last row opened read-only make two.
  EXPECT_EQ(archive.GetArchiveCount(), 2);
  // A member of a read-only archive of the same object blocks the name too.
  nqArchive filler;
  const std::string third = Create("third.nqa", 4);
  // A separate object makes this archive, because starting another edit on the first one would
  // close what it has open. This edit must end before the file can be opened below.
  ASSERT_TRUE(filler.EditArchive(third.c_str(), 0));
  ASSERT_TRUE(filler.AddFile(third.c_str(), source.c_str(), nullptr, "only-there"));
  filler.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(third.c_str(), 0));
  EXPECT_FALSE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "ONLY-THERE"));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileExists);

  // A source that cannot be opened, and one that another handle holds unshared.
  EXPECT_FALSE(archive.AddFile(path.c_str(), missing.c_str(), nullptr, "m"));
  // A share mode of 0 keeps others from opening the file while the handle lives. AddFile tells
  // this case from the missing file, which it reports with code 2, the Win32 number for a file not
  // found.
  pf::FileHandle held = pf::FileOpen(source.c_str(), pf::kGenericWrite, 0, pf::kOpenExisting);
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "h"));
  pf::FileClose(held);
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{
                "100 nqArchive::AddFile(" + missing + "):Open source file failed!(err:2)",
                "100 nqArchive::AddFile(" + source + ") failed:Source file opened by other one!"}));
}

TEST_F(ArchiveWriteTest, AnEmptyFileIsAMemberWithoutBlocksAndAnEmptyMemoryFileIsRefused) {
  const std::string path = Create("empty.nqa", 4);
  const std::string source = Write("empty.bin", Bytes());
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  const uint32_t before = static_cast<uint32_t>(ReadWholeFile(path).size());
  ASSERT_TRUE(archive.AddFile(path.c_str(), source.c_str(), nullptr, nullptr));
  EXPECT_FALSE(Add(archive, path, "nothing", Bytes(), Time(2001, 1, 1)));
  archive.CloseAllArchives();

  const Bytes bytes = ReadWholeFile(path);
  // The index starts at 104, behind four slots of 16 bytes, and its first entry belongs to the
  // first member added.
  const uint32_t index = 40 + 16 * 4;
  EXPECT_EQ(Get32(bytes, index + 4), 0u);   // size
  EXPECT_EQ(Get32(bytes, index + 8), 0u);   // blocks
  EXPECT_EQ(Get32(bytes, index + 12), 0u);  // first block
  uint8_t digest[16];
  // The entry holds the MD5 of zero bytes and not a field of zeros, which lets VerifyMember match
  // it at the end.
  nq::archive::Md5(nullptr, 0, digest);
  EXPECT_EQ(Bytes(bytes.begin() + index + 16, bytes.begin() + index + 32),
            Bytes(digest, digest + 16));
  // The data area holds only the list's block.
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  uint32_t listStored = 0;
  void* list = archive.OpenMember("(filelist)", &listStored);
  archive.CloseMember(list);
  // The tables are followed by one block header of 16 bytes and the list's payload; a block
  // written for the empty member would make the file longer.
  EXPECT_EQ(bytes.size(), before + 16 + listStored);
  EXPECT_TRUE(archive.VerifyMember(path.c_str(), "empty.bin"));
}

TEST_F(ArchiveWriteTest, NamesAreHashedAsGiven) {
  const std::string path = Create("n.nqa", 4);
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  // Stored under the hashes of the whole name; OpenMember strips the lead first.
  ASSERT_TRUE(Add(archive, path, "\\lead", Compressible(10, 1), Time(2001, 1, 1)));
  // The lookup drops the backslash and searches for lead, while the member lies under the hash of
  // the name with it, so both spellings miss.
  EXPECT_EQ(archive.OpenMember("\\lead", nullptr), nullptr);
  EXPECT_EQ(archive.OpenMember("lead", nullptr), nullptr);
  // A name longer than 259 bytes is hashed whole and listed cut.
  const std::string longName(300, 'L');
  ASSERT_TRUE(Add(archive, path, longName, Compressible(10, 2), Time(2001, 1, 1)));
  archive.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  Bytes list;
  ASSERT_TRUE(ReadAll(archive, "(filelist)", &list));
  ASSERT_EQ(list.size(), 520u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[0])), "\\lead");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[260])), std::string(259, 'L'));
}

}  // namespace

namespace {

// ---- Blocks coded elsewhere, and the coder itself ---------------------------------------

TEST_F(ArchiveWriteTest, BlocksCodedElsewhereGiveTheBytesOfAnAdd) {
  const std::string byAdd = Create("add.nqa", 8);
  const std::string byBlocks = Create("blocks.nqa", 8);
  const std::vector<Content> members = SampleMembers();
  {
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(byAdd.c_str(), 0));
    for (const Content& c : members) ASSERT_TRUE(Add(archive, byAdd, c.name, c.data, c.time));
  }
  {
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(byBlocks.c_str(), 0));
    nq::archive::BlockDeflater coder;  // a worker's own coder
    for (const Content& c : members) {
      MemberHandle cursor;
      ASSERT_TRUE(archive.BeginMember(&cursor));
      nq::archive::Md5Context md5;
      nq::archive::Md5Start(&md5);
      // The pieces are cut at 65536 bytes with the rest last: the 200000 bytes of the first sample
      // give three full pieces and one of 3392. A short piece completes the member, so it can
      // stand only at the end.
      for (size_t at = 0; at < c.data.size(); at += 65536) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, c.data.size() - at));
        nq::archive::EncodedBlock block;
        ASSERT_TRUE(coder.Encode(c.data.data() + at, n, &block));
        ASSERT_TRUE(archive.AppendEncodedBlock(&cursor, block, &md5));
      }
      ASSERT_TRUE(archive.FinishMember(&cursor, c.name.c_str(), c.time, &md5));
    }
  }
  EXPECT_EQ(ReadWholeFile(byBlocks), ReadWholeFile(byAdd));
}

TEST_F(ArchiveWriteTest, BlocksThatWouldMakeAnUnreadableMemberAreRefused) {
  const std::string path = Create("refuse.nqa", 4);
  nqArchive archive;
  MemberHandle cursor;
  pf::SetThreadError(0);
  EXPECT_FALSE(archive.BeginMember(&cursor));  // nothing is being edited
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileNotFound);
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  ASSERT_TRUE(archive.BeginMember(&cursor));
  nq::archive::EncodedBlock plain;
  plain.uncompressedSize = 10;
  plain.payload = Bytes(10, 'p');
  // A plain block must be as long as its piece, 10 bytes here, and a compressed flag of 2 is
  // refused like a wrong length.
  nq::archive::EncodedBlock wrongSize = plain;
  wrongSize.payload.resize(9);  // plain, but not as long as its piece
  nq::archive::EncodedBlock oddFlag = plain;
  oddFlag.compressed = 2;
  // A refused block leaves the cursor usable: the good block is still appended after these two,
  // and the member reads back as ten bytes.
  for (const auto* bad : {&wrongSize, &oddFlag}) {
    pf::SetThreadError(0);
    EXPECT_FALSE(archive.AppendEncodedBlock(&cursor, *bad, nullptr));
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorInvalidParameter);
  }
  // After a piece shorter than 65536 bytes the member is complete.
  ASSERT_TRUE(archive.AppendEncodedBlock(&cursor, plain, nullptr));
  EXPECT_FALSE(archive.AppendEncodedBlock(&cursor, plain, nullptr));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorInvalidParameter);
  EXPECT_FALSE(archive.AppendMemberBlock(&cursor, "x", 1, nullptr));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorInvalidParameter);
  EXPECT_FALSE(archive.AppendMemberBlock(nullptr, "x", 1, nullptr));
  EXPECT_FALSE(archive.AppendMemberBlock(&cursor, nullptr, 1, nullptr));
  // A length of 0 succeeds even on a complete member, where one byte more was refused above.
  EXPECT_TRUE(archive.AppendMemberBlock(&cursor, "x", 0, nullptr));  // nothing to do
  nq::archive::Md5Context md5;
  nq::archive::Md5Start(&md5);
  // The context has taken in no payload, as the appends were given null, so the check below is of
  // the data and not of the digest.
  ASSERT_TRUE(archive.FinishMember(&cursor, "ten", Time(2001, 1, 1), &md5));
  Bytes back;
  ASSERT_TRUE(ReadAll(archive, "ten", &back));
  EXPECT_EQ(back, Bytes(10, 'p'));

  // A read-only archive takes no blocks.
  archive.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  std::memset(&cursor, 0, sizeof cursor);
  EXPECT_FALSE(archive.AppendMemberBlock(&cursor, "x", 1, nullptr));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileReadOnly);
}

// Checks the reusable coder against zlib's one-shot compress2 at the default level with the same
// 65536 bytes of room. If the coded form does not fit, compress2 gives Z_BUF_ERROR and the coder
// must answer kPlain; otherwise the lengths and the bytes must be equal.
TEST(BlockDeflaterTest, CodesExactlyAsCompress2IntoTheSameArea) {
  std::vector<Bytes> inputs = {Bytes(1, 'a'),   Noise(100, 1),   Compressible(65536, 2),
                               Bytes(65536, 0), Noise(65536, 3), Compressible(12345, 4)};
  // Around the size whose coded form fills 65536 bytes exactly.
  for (size_t n = 65495; n <= 65525; ++n) inputs.push_back(Noise(n, static_cast<uint32_t>(n)));
  nq::archive::BlockDeflater coder;  // one coder, reset between pieces
  int plain = 0, compressed = 0;
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes expected(65536);
    // On entry this is the room in the buffer; compress2 replaces it with the number of bytes
    // written.
    uLongf length = expected.size();
    const int zr = compress2(expected.data(), &length, in.data(), in.size(), Z_DEFAULT_COMPRESSION);
    Bytes out(65536);
    uint32_t stored = 0;
    const auto result =
        coder.Deflate(in.data(), static_cast<uint32_t>(in.size()), out.data(), &stored);
    if (zr == Z_BUF_ERROR) {
      EXPECT_EQ(result, nq::archive::BlockDeflater::Result::kPlain);
      ++plain;
    } else {
      ASSERT_EQ(zr, Z_OK);
      ASSERT_EQ(result, nq::archive::BlockDeflater::Result::kCompressed);
      // Both buffers are cut to the reported lengths, so a wrong length fails the comparison too.
      EXPECT_EQ(Head(out, stored), Head(expected, length));
      ++compressed;
    }
  }
  // Without these counts the test could pass although one of the two outcomes did not occur.
  EXPECT_GT(plain, 0);
  EXPECT_GT(compressed, 0);
}

}  // namespace
