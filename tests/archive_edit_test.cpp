// Editing archives: when the old file list may be given up, what a failed edit leaves,
// that the file opens at every moment of an edit, and the limits a store checks before
// it writes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/time.h"
#include "support/archive_builder.h"
#include "support/archive_write_support.h"

namespace {

using namespace nqtest;
namespace pf = nq::platform;

const nqFileTime kListTime = Time(2020, 2, 2, 2, 2, 2);

// Names slot `slot` of the builder's archive "(filelist)", with an index entry of
// `size` bytes in `blocks` blocks from `first`.
void MakeList(Bytes& archive, uint32_t slots, uint32_t slot, uint32_t first, uint32_t size) {
  const uint32_t hash = 40 + 16 * slot, index = 40 + 16 * slots + 48 * slot;
  Put32(archive, hash, FormatHash(1, "(filelist)"));
  Put32(archive, hash + 4, FormatHash(2, "(filelist)"));
  Put32(archive, hash + 8, 1);
  Put32(archive, hash + 12, index);
  Put32(archive, index, 1);
  Put32(archive, index + 4, size);
  Put32(archive, index + 8, (size + 65535) / 65536);
  Put32(archive, index + 12, first);
}

class EditTest : public ArchiveWriteTest {
 protected:
  // Edits `path`, adds "c", ends the edit; then checks that every member of `kept`
  // still reads back as it was, and "c" too.
  void EditAndCheck(const std::string& path,
                    const std::vector<std::pair<std::string, Bytes>>& kept) {
    const Bytes c = Compressible(3000, 77);
    {
      nqArchive archive;
      ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
      ASSERT_TRUE(Add(archive, path, "c", c, Time(2005, 5, 5)));
    }
    nqArchive reader;
    ASSERT_TRUE(reader.OpenArchive(path.c_str(), 0));
    for (const auto& [name, bytes] : kept) {
      Bytes back;
      EXPECT_TRUE(ReadAll(reader, name.c_str(), &back)) << name;
      EXPECT_EQ(back, bytes) << name;
      EXPECT_TRUE(reader.VerifyMember(path.c_str(), name.c_str())) << name;
    }
    Bytes back;
    EXPECT_TRUE(ReadAll(reader, "c", &back));
    EXPECT_EQ(back, c);
    Reports();  // a damaged old list may report nothing, or its own reads' failures
  }
};

TEST_F(EditTest, AnOldListWhoseStretchHoldsAnotherMembersBlocksIsNotCut) {
  // "b" is the last member; a damaged list entry names b's last block as a whole list
  // that ends the archive. Cutting there would cut b's tail.
  const Bytes a = Compressible(500, 1), b = Compressible(140000, 2);
  ArchiveBuilder builder(4);
  builder.WithoutFileList().Add("a", a).Add("b", b);
  Bytes bytes = builder.Build();
  const uint32_t tail = builder.Layout("b").blocks[2];
  MakeList(bytes, 4, 2, tail, 140000 - 2 * 65536);
  const std::string path = Write("overlap.nqa", bytes);
  EditAndCheck(path, {{"a", a}, {"b", b}});
}

TEST_F(EditTest, AnOldListThatDoesNotEndTheArchiveIsNotCut) {
  // The list sits between two members: its blocks stay where they are.
  const Bytes a = Compressible(500, 1), z = Noise(70000, 2);
  Bytes list(260, 0);
  list[0] = 'a';
  ArchiveBuilder builder(5);
  builder.WithoutFileList()
      .Add("a", a)
      .Add("(filelist)", list, BlockMode::kAuto, {}, false)
      .Add("z", z);
  const Bytes bytes = builder.Build();
  const std::string path = Write("middle.nqa", bytes);
  EditAndCheck(path, {{"a", a}, {"z", z}});
  // Nothing was given up: the archive only grew.
  EXPECT_GT(ReadWholeFile(path).size(), bytes.size());
}

TEST_F(EditTest, AnOldListThatCannotBeReadWholeIsNotCut) {
  const Bytes a = Compressible(500, 1);
  ArchiveBuilder builder(3);
  builder.FileListTime(kListTime).Add("a", a);
  Bytes bytes = builder.Build();
  // The list's first block offset points into the hash table.
  Put32(bytes, builder.Layout("(filelist)").indexEntry + 12, 40);
  const std::string path = Write("tables.nqa", bytes);
  EditAndCheck(path, {{"a", a}});
  EXPECT_GE(ReadWholeFile(path).size(), bytes.size());
}

TEST_F(EditTest, AnIndexEntryThatAnotherSlotNamesIsNeitherTakenNorCleared) {
  // A malformed table: "b"'s hash slot names the index entry of another slot. Writing
  // that other slot's entries (a free slot taken, the old list's slot cleared and
  // taken) would change what "b" reads.
  const Bytes a = Compressible(500, 1), b = Compressible(3000, 2);
  ArchiveBuilder builder(4);  // a, b, "(filelist)" in slots 0 to 2; slot 3 free
  builder.FileListTime(kListTime).Add("a", a).Add("b", b);
  const Bytes good = builder.Build();
  const MemberLayout lb = builder.Layout("b"), list = builder.Layout("(filelist)");
  Bytes listBytes(520, 0);
  listBytes[0] = 'a';
  listBytes[260] = 'b';
  struct Case {
    const char* what;
    uint32_t index;  // the index entry that b's slot names instead of its own
    bool moved;      // b's entry is moved there (else b names the entry that is there)
    Bytes reads;     // what b reads then
  };
  const Case cases[] = {
      {"the free slot's", lb.indexEntry + 2 * 48, true, b},
      {"the old list's", list.indexEntry, false, listBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    if (c.moved) {
      std::copy(good.begin() + lb.indexEntry, good.begin() + lb.indexEntry + 48,
                bytes.begin() + c.index);
    }
    Put32(bytes, lb.hashEntry + 12, c.index);
    const std::string path = Write("alias.nqa", bytes);
    EditAndCheck(path, {{"a", a}, {"b", c.reads}});
  }
}

TEST_F(EditTest, AFailedCopyOfTheOldListTakesTheEditOut) {
  ArchiveBuilder builder(4);
  builder.FileListTime(kListTime).Add("a", Compressible(100, 1)).Add("b", Compressible(100, 2));
  const Bytes bytes = builder.Build();
  const std::string path = Write("copy.nqa", bytes);
  nqArchive archive;
  {
    // The first write of the edit is the first record into the filelist file.
    pf::ScopedFault fault(pf::Call::kWriteFile, 1, pf::kErrorDiskFull);
    EXPECT_FALSE(archive.EditArchive(path.c_str(), 0));
  }
  EXPECT_EQ(Reports(), (std::vector<std::string>{"100 nqArchive::EditArchive(" + path +
                                                 "):Write filelist File failed"}));
  EXPECT_EQ(archive.GetArchiveCount(), 0);
  EXPECT_EQ(archive.OpenMember("a", nullptr), nullptr);
  archive.CloseAllArchives();  // touches no closed file
  EXPECT_EQ(ReadWholeFile(path), bytes);
  // The file is free again, and a new edit works.
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  EXPECT_TRUE(archive.VerifyMember(path.c_str(), "a"));
}

TEST_F(EditTest, TheFileOpensAtEveryMomentOfAnEdit) {
  // Between the calls of an edit, a copy of the file is what a stopped process leaves.
  ArchiveBuilder builder(8);
  const Bytes a = Compressible(90000, 1);
  builder.FileListTime(kListTime).Add("a", a);
  const std::string path = Write("live.nqa", builder.Build());
  const std::string copy = dir_.File("copy.nqa");
  auto snapshotHas = [&](const std::vector<std::pair<std::string, Bytes>>& members, bool listed) {
    ASSERT_TRUE(WriteWholeFile(copy, ReadWholeFile(path)));
    nqArchive reader;
    ASSERT_TRUE(reader.OpenArchive(copy.c_str(), 0));
    for (const auto& [name, bytes] : members) {
      Bytes back;
      EXPECT_TRUE(ReadAll(reader, name.c_str(), &back)) << name;
      EXPECT_EQ(back, bytes) << name;
      EXPECT_TRUE(reader.VerifyMember(copy.c_str(), name.c_str())) << name;
    }
    void* list = reader.OpenMember("(filelist)", nullptr);
    EXPECT_EQ(list != nullptr, listed);
    reader.CloseMember(list);
  };
  std::vector<std::pair<std::string, Bytes>> members = {{"a", a}};
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  snapshotHas(members, false);  // the old list is out; nothing names its blocks
  for (int i = 0; i < 6; ++i) {
    const std::string name = "m" + std::to_string(i);
    const Bytes data = i % 2 ? Noise(30000 + 40000 * i, i) : Compressible(200000 * i + 1, i);
    ASSERT_TRUE(Add(archive, path, name, data, Time(2010, 1, 1 + i)));
    members.emplace_back(name, data);
    snapshotHas(members, false);
  }
  archive.CloseAllArchives();
  snapshotHas(members, true);
}

// ---- Limits checked before anything is written --------------------------------------------

// Makes `path` a sparse file of `size` bytes.
void Extend(const std::string& path, uint64_t size) {
  pf::FileHandle f = pf::FileOpen(path.c_str(), pf::kGenericWrite, 0, pf::kOpenExisting);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(pf::FileSeek(f, static_cast<int64_t>(size), pf::kFileBegin, nullptr));
  ASSERT_TRUE(pf::FileSetEnd(f));
  pf::FileClose(f);
}

uint64_t SizeOf(const std::string& path) {
  pf::FileHandle f = pf::FileOpen(path.c_str(), pf::kGenericRead,
                                  pf::kFileShareRead | pf::kFileShareWrite, pf::kOpenExisting);
  uint64_t size = 0;
  if (f != nullptr) {
    pf::FileGetSize(f, &size);
    pf::FileClose(f);
  }
  return size;
}

TEST_F(EditTest, ASourceOf4GiBIsRefusedBeforeAnythingIsWritten) {
  const std::string path = Create("src.nqa", 4);
  const std::string big = Write("big.bin", Bytes(1, 1));
  Extend(big, 0x100000000ull);
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  const Bytes before = ReadWholeFile(path);
  pf::SetThreadError(0);
  EXPECT_FALSE(archive.AddFile(path.c_str(), big.c_str(), nullptr, nullptr));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileTooLarge);
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(EditTest, AStoreThatCouldPass4GiBIsRefusedBeforeAnythingIsWritten) {
  // An archive whose data area ends 65552 + 100 bytes before 4 GiB - 1: room for one
  // block at its largest, and no more.
  const std::string path = Create("edge.nqa", 4);
  const uint64_t size = 0xFFFFFFFFull - 65552 - 100;
  Extend(path, size);
  pf::FileHandle f = pf::FileOpen(path.c_str(), pf::kGenericWrite, 0, pf::kOpenExisting);
  ASSERT_NE(f, nullptr);
  uint8_t field[4];
  nq::archive::StoreLE32(field, static_cast<uint32_t>(size));
  uint32_t done = 0;
  ASSERT_TRUE(pf::FileSeek(f, 16, pf::kFileBegin, nullptr));
  ASSERT_TRUE(pf::FileWrite(f, field, 4, &done));
  pf::FileClose(f);

  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  ASSERT_TRUE(Add(archive, path, "fits", Compressible(5000, 1), Time(2001, 1, 1)));
  const uint64_t grown = SizeOf(path);
  pf::SetThreadError(0);
  EXPECT_FALSE(Add(archive, path, "too much", Compressible(10, 2), Time(2001, 1, 1)));
  EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileTooLarge);
  EXPECT_EQ(SizeOf(path), grown);
  archive.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  EXPECT_TRUE(archive.VerifyMember(path.c_str(), "fits"));
  EXPECT_EQ(archive.OpenMember("too much", nullptr), nullptr);
}

TEST_F(EditTest, ADiskWithoutSpaceForTheRoomAheadStillTakesAMemberThatFits) {
  // The first growth of the edit fails, as on a nearly full disk that cannot hold the
  // megabyte taken ahead; the store then asks for its own room alone, and succeeds.
  const Bytes host = Noise(300, 5);
  const Bytes data = Compressible(5000, 1);
  struct Case {
    const char* name;
    bool embedded;
    pf::Call growth;  // a plain file grows by its end, an embedded one by its trailer
  };
  for (const Case& c : {Case{"plain", false, pf::Call::kSetEndOfFile},
                        Case{"embedded", true, pf::Call::kWriteFile}}) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder empty(4);
    empty.WithoutFileList();
    const std::string path =
        Write(std::string(c.name) + ".nqa", c.embedded ? empty.BuildIn(host) : empty.Build());
    const uint64_t before = SizeOf(path);
    nqArchive archive;
    archive.SetFileListTime(&kListTime);
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
    {
      pf::ScopedFault fault(c.growth, 1, pf::kErrorDiskFull);
      ASSERT_TRUE(Add(archive, path, "m", data, Time(2001, 1, 1)));
    }
    EXPECT_EQ(SizeOf(path), before + 65552);  // one block at its largest
    archive.CloseAllArchives();
    ArchiveBuilder builder(4);
    builder.FileListTime(kListTime).Add("m", data, BlockMode::kAuto, Time(2001, 1, 1));
    EXPECT_EQ(ReadWholeFile(path), c.embedded ? builder.BuildIn(host) : builder.Build());
  }
}

TEST_F(EditTest, ASourceThatGivesLessThanItsSizeWritesNoEntries) {
  const std::string path = Create("shrink.nqa", 4);
  const Bytes data = Compressible(200000, 3);
  const std::string source = Write("s.bin", data);
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  for (uint32_t limit : {0u, 1000u}) {
    SCOPED_TRACE(limit);
    // The second read of the source comes up short, as when the file shrinks.
    pf::InjectShortTransfer(pf::Call::kReadFile, 2, limit);
    pf::SetThreadError(0);
    EXPECT_FALSE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "s"));
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorHandleEof);
    pf::ClearFaults();
    EXPECT_EQ(archive.OpenMember("s", nullptr), nullptr);
  }
  // The slot is still free and the name unused.
  ASSERT_TRUE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "s"));
  archive.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  Bytes back;
  ASSERT_TRUE(ReadAll(archive, "s", &back));
  EXPECT_EQ(back, data);
  const Bytes bytes = ReadWholeFile(path);
  EXPECT_EQ(Get32(bytes, 40 + 8), 1u);       // slot 0: "s"
  EXPECT_EQ(Get32(bytes, 40 + 16 + 8), 1u);  // slot 1: the list
  EXPECT_EQ(Get32(bytes, 40 + 32 + 8), 0u);
}

TEST_F(EditTest, AShortWriteFailsTheStoreAsADiskFullDoes) {
  const std::string path = Create("short.nqa", 4);
  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  ASSERT_TRUE(Add(archive, path, "first", Compressible(1000, 1), Time(2001, 1, 1)));
  // Each write of the store in turn stores 3 bytes and says it succeeded.
  int failures = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    pf::InjectShortTransfer(pf::Call::kWriteFile, nth, 3);
    pf::SetThreadError(0);
    const bool added = Add(archive, path, "second", Compressible(150000, 2), Time(2001, 1, 1));
    pf::ClearFaults();
    if (added) break;  // the short write came after the store's last write
    ++failures;
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorDiskFull);
    EXPECT_EQ(archive.OpenMember("second", nullptr), nullptr);
  }
  // Three blocks and two links, two entries, the room taken ahead (two writes).
  EXPECT_GE(failures, 9);
  EXPECT_TRUE(archive.VerifyMember(path.c_str(), "second"));
  archive.CloseAllArchives();
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  EXPECT_TRUE(archive.VerifyMember(path.c_str(), "first"));
}

}  // namespace

namespace {

// ---- The header's size and the trailer ---------------------------------------------------

TEST_F(EditTest, UpdateArchiveFileSizeWritesTheSizeAndPlacesTheTrailer) {
  const Bytes host = Noise(500, 1);
  const std::string plain = Write("plain.nqa", ArchiveBuilder(2).Build());
  const std::string hosted = Write("hosted.bin", ArchiveBuilder(2).BuildIn(host));
  nqArchive archive;

  // Base 0: bytes 16 to 19 change, nothing else.
  ASSERT_TRUE(archive.EditArchive(plain.c_str(), 0));
  ArchiveRecord* record = archive.FindArchiveByPath(plain.c_str());
  ASSERT_NE(record, nullptr);
  const Bytes edited = ReadWholeFile(plain);
  const uint32_t size = record->archiveSize;
  record->archiveSize = 0x01020304;
  ASSERT_TRUE(archive.UpdateArchiveFileSize(record));
  Bytes expected = ReadWholeFile(plain);
  ASSERT_EQ(expected.size(), edited.size());
  EXPECT_EQ(Get32(expected, 16), 0x01020304u);
  Put32(expected, 16, Get32(edited, 16));
  EXPECT_EQ(expected, edited);
  record->archiveSize = size;
  ASSERT_TRUE(archive.UpdateArchiveFileSize(record));

  // Embedded: a host file that ends right behind the archive gets the trailer appended;
  // one that goes on has its last four bytes overwritten.
  ASSERT_TRUE(archive.EditArchive(hosted.c_str(), 0));
  record = archive.FindArchiveByPath(hosted.c_str());
  ASSERT_NE(record, nullptr);
  const uint64_t end = 500 + uint64_t{record->archiveSize};
  struct Case {
    uint64_t fileEnd;
    uint64_t sizeAfter;
  };
  for (const Case& c : {Case{end, end + 4}, Case{end + 10, end + 10}}) {
    SCOPED_TRACE(c.fileEnd);
    ASSERT_TRUE(
        pf::FileSeek(record->file, static_cast<int64_t>(c.fileEnd), pf::kFileBegin, nullptr));
    ASSERT_TRUE(pf::FileSetEnd(record->file));
    record->position = 0xFFFFFFFFu;
    ASSERT_TRUE(archive.UpdateArchiveFileSize(record));
    const Bytes bytes = ReadWholeFile(hosted);
    ASSERT_EQ(bytes.size(), c.sizeAfter);
    EXPECT_EQ(Get32(bytes, bytes.size() - 4), 500u);
  }
  Reports();
}

TEST_F(EditTest, UpdateArchiveFileSizeReportsEachFailure) {
  const std::string plain = Write("plain.nqa", ArchiveBuilder(2).Build());
  const std::string hosted = Write("hosted.bin", ArchiveBuilder(2).BuildIn(Noise(64, 2)));
  struct Case {
    const std::string* path;
    pf::Call call;
    int nth;
    const char* report;
  };
  const Case cases[] = {
      {&plain, pf::Call::kSetFilePointer, 1,
       "nqArchive::UpdateArchiveFileSize:MoveArchiveDataPointer failed"},
      {&plain, pf::Call::kReadFile, 1, "nqArchive::UpdateArchiveFileSize:ReadFile failed"},
      {&plain, pf::Call::kWriteFile, 1, "nqArchive::UpdateArchiveFileSize:WriteFile failed"},
      {&hosted, pf::Call::kWriteFile, 2,
       "nqArchive::UpdateArchiveFileSize:WriteFile(write filehead offset) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    nqArchive archive;
    ASSERT_TRUE(archive.EditArchive(c.path->c_str(), 0));
    ArchiveRecord* record = archive.FindArchiveByPath(c.path->c_str());
    record->position = 0xFFFFFFFFu;  // so that the move to the header really seeks
    const Bytes before = ReadWholeFile(*c.path);
    {
      pf::ScopedFault fault(c.call, c.nth, pf::kErrorDiskFull);
      EXPECT_FALSE(archive.UpdateArchiveFileSize(record));
    }
    EXPECT_EQ(Reports(), std::vector<std::string>{std::string("100 ") + c.report});
    EXPECT_EQ(ReadWholeFile(*c.path), before);
  }
}

TEST_F(EditTest, AFailedFlushAtTheEndLeavesTheHeaderAsItIs) {
  const std::string path = Create("flush.nqa", 4);
  const Bytes data = Noise(5000, 3);
  {
    nqArchive archive;
    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
    ASSERT_TRUE(Add(archive, path, "m", data, Time(2001, 1, 1)));
    pf::ScopedFault fault(pf::Call::kFlushFileBuffers, 1, pf::kErrorAccessDenied);
    archive.CloseAllArchives();
  }
  EXPECT_EQ(
      Reports(),
      (std::vector<std::string>{"100 nqArchive::UpdateArchiveFileSize:FlushFileBuffers failed"}));
  // The room taken ahead is still there, referenced by nothing; the archive opens.
  nqArchive reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), 0));
  Bytes back;
  ASSERT_TRUE(ReadAll(reader, "m", &back));
  EXPECT_EQ(back, data);
  EXPECT_TRUE(reader.VerifyMember(path.c_str(), "(filelist)"));
}

// ---- Member times ---------------------------------------------------------------------------

TEST_F(EditTest, AFilesTimeIsItsLastWriteTimeOrElseNow) {
  const std::string path = Create("times.nqa", 4);
  const std::string source = Write("t.bin", Compressible(100, 1));
  pf::FileHandle f =
      pf::FileOpen(source.c_str(), pf::kGenericRead, pf::kFileShareRead, pf::kOpenExisting);
  ASSERT_NE(f, nullptr);
  pf::FileTime written = 0;
  pf::SystemTime t{};
  ASSERT_TRUE(pf::FileGetLastWriteTime(f, &written));
  ASSERT_TRUE(pf::FileTimeToSystemTime(written, &t));
  pf::FileClose(f);

  nqArchive archive;
  ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));
  ASSERT_TRUE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "written"));
  pf::SystemTime before{}, after{};
  pf::CurrentSystemTimeUtc(&before);
  {
    pf::ScopedFault fault(pf::Call::kGetFileTime, 1, pf::kErrorAccessDenied);
    ASSERT_TRUE(archive.AddFile(path.c_str(), source.c_str(), nullptr, "now"));
  }
  pf::CurrentSystemTimeUtc(&after);
  auto timeOf = [&](const char* name) {
    void* m = archive.OpenMember(name, nullptr);
    nqFileTime time{};
    archive.GetMemberTime(m, &time);
    archive.CloseMember(m);
    return time;
  };
  const nqFileTime fromFile = timeOf("written");
  EXPECT_TRUE(SameTime(fromFile, nqFileTime{t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute,
                                            t.second, t.milliseconds}));
  const nqFileTime now = timeOf("now");
  auto key = [](uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    return ((((uint64_t{y} * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + s;
  };
  const uint64_t k = key(now.year, now.month, now.day, now.hour, now.minute, now.second);
  EXPECT_GE(k,
            key(before.year, before.month, before.day, before.hour, before.minute, before.second));
  EXPECT_LE(k, key(after.year, after.month, after.day, after.hour, after.minute, after.second));
  EXPECT_EQ(now.milliseconds, 0);
}

}  // namespace
