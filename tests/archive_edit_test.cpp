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
