// Checking members against their digests, and copying them between archive objects
// block by block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/md5.h"
#include "platform/error.h"
#include "support/archive_builder.h"
#include "support/archive_write_support.h"

namespace {

using namespace nqtest;
namespace pf = nq::platform;

using VerifyTest = ArchiveWriteTest;

// Changes chosen bytes in images made by ArchiveBuilder and checks what VerifyMember and
// CopyMember make of the result. The copy tests share a fixture that keeps a source open for
// reading and a destination open for editing, so that a copy goes from one nqArchive object into
// the other. Closing the destination ends the edit and stores its file list, so a test that looks
// at the finished file or at the list closes it first.
TEST_F(VerifyTest, ADigestCoversThePayloadsAndNotTheHeaders) {
  ArchiveBuilder builder(4);
  builder.Add("m", Compressible(150000, 1)).Add("empty", Bytes()).Add("plain", Noise(70000, 2));
  const Bytes good = builder.Build();
  // The 150000 bytes make blocks of 65536, 65536 and 18928 bytes, so blocks[0] to blocks[2] exist.
  const MemberLayout m = builder.Layout("m");
  struct Case {
    const char* what;
    uint32_t at;  // the byte to change
    bool verifies;
  };
  // A payload starts 16 bytes into its block, behind the header. The last row changes a header
  // field at offset 4 and still verifies, because the digest is taken over the stored payload
  // bytes alone.
  const Case cases[] = {
      {"nothing", 0, true},
      {"a payload byte of the first block", m.blocks[0] + 16 + 5, false},
      {"a payload byte of the last block", m.blocks[2] + 20, false},
      {"uncompressedSize of a block header", m.blocks[1] + 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    // Offset 0 lies in the archive header and serves as the mark for no change. Flipping one bit
    // makes the byte differ whatever it was.
    if (c.at != 0) bytes[c.at] ^= 0x40;
    const std::string path = Write("v.nqa", bytes);
    nqArchive archive;
    ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
    EXPECT_EQ(archive.VerifyMember(path.c_str(), "m"), c.verifies);
    EXPECT_TRUE(archive.VerifyMember(path.c_str(), "EMPTY"));  // the digest of nothing
    EXPECT_TRUE(archive.VerifyMember(path.c_str(), "/plain"));
  }
}

TEST_F(VerifyTest, WhatVerifiesNothing) {
  ArchiveBuilder builder(4);
  builder.Add("m", Compressible(1000, 1));
  Bytes bytes = builder.Build();
  const std::string path = Write("w.nqa", bytes);
  // A chain that loops back on itself ends in a failure, not a hang.
  Bytes looped = bytes;
  Put32(looped, builder.Layout("m").indexEntry + 8, 1);
  // The block's own offset goes into its next field at offset 12, so the chain leads back to the
  // same block and no 0 ends it, though the entry counts one block.
  Put32(looped, builder.Layout("m").blocks[0] + 12, builder.Layout("m").blocks[0]);
  const std::string loop = Write("loop.nqa", looped);
  nqArchive archive;
  ASSERT_TRUE(archive.OpenArchive(path.c_str(), 0));
  ASSERT_TRUE(archive.OpenArchive(loop.c_str(), 0));
  const std::string other = dir_.File("other.nqa");
  const std::string cases[][2] = {
      {path, ""}, {path, "m*"}, {path, "?"}, {path, "missing"}, {other, "m"}, {loop, "m"},
  };
  // Both open archives hold an m, so the path decides which one is checked: the last row fails
  // although the other m is intact.
  for (const auto& c : cases) {
    EXPECT_FALSE(archive.VerifyMember(c[0].c_str(), c[1].c_str())) << c[0] << " " << c[1];
  }
  EXPECT_FALSE(archive.VerifyMember(path.c_str(), nullptr));
  EXPECT_TRUE(archive.VerifyMember(path.c_str(), "M"));
}

class CopyTest : public ArchiveWriteTest {
 protected:
  // A source archive with a member of three blocks (one plain), opened in `source_`.
  void SetUp() override {
    // The parts are 65536, 65536 and 1000 bytes, 132072 in total. They are cut at the block size,
    // so the noise fills the second block alone and is the one stored plain.
    content_ = Compressible(65536, 1);
    const Bytes noise = Noise(65536, 2);
    content_.insert(content_.end(), noise.begin(), noise.end());
    const Bytes tail = Compressible(1000, 3);
    content_.insert(content_.end(), tail.begin(), tail.end());
    builder_.Add("three", content_, BlockMode::kAuto, Time(2011, 11, 11)).Add("empty", Bytes());
    sourcePath_ = Write("source.nqa", builder_.Build());
    ASSERT_TRUE(source_.OpenArchive(sourcePath_.c_str(), 0));
    destinationPath_ = Create("destination.nqa", 4);
    ASSERT_TRUE(destination_.EditArchive(destinationPath_.c_str(), 0));
  }
  void TearDown() override {
    // The edit is ended before the base class's part runs. The members of this fixture are
    // destroyed later than TearDown, so the destructor would end it after that.
    destination_.CloseAllArchives();
    ArchiveWriteTest::TearDown();
  }

  Bytes content_;
  ArchiveBuilder builder_{4};
  std::string sourcePath_, destinationPath_;
  nqArchive source_, destination_;
};

// Flags, sizes and payloads are compared with the source, because a copy must not code them again.
// The links are worked out from the positions in the destination instead.
TEST_F(CopyTest, BlocksArriveAsStoredAndLinkedOneBehindTheOther) {
  ASSERT_TRUE(source_.CopyMember(destinationPath_.c_str(), "three", &destination_));
  Bytes back;
  ASSERT_TRUE(ReadAll(destination_, "three", &back));  // found at once
  EXPECT_EQ(back, content_);
  EXPECT_TRUE(destination_.VerifyMember(destinationPath_.c_str(), "three"));
  destination_.CloseAllArchives();

  const Bytes from = ReadWholeFile(sourcePath_);
  const Bytes to = ReadWholeFile(destinationPath_);
  uint32_t at = 40 + 64 * 4;                   // the data area of the destination
  EXPECT_EQ(Get32(to, 40 + 16 * 4 + 12), at);  // slot 0's first block
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const uint32_t src = builder_.Layout("three").blocks[k];
    const uint32_t stored = Get32(from, src + 8);
    EXPECT_EQ(to[at], from[src]);  // compressed or plain, as it was
    EXPECT_EQ(Get32(to, at + 4), Get32(from, src + 4));
    EXPECT_EQ(Get32(to, at + 8), stored);
    EXPECT_EQ(Bytes(to.begin() + at + 16, to.begin() + at + 16 + stored),
              Bytes(from.begin() + src + 16, from.begin() + src + 16 + stored));
    // The first block lies at 296; with s stored bytes the next is expected at 296 + 16 + s. The
    // last link is 0, which ends the chain.
    const uint32_t next = Get32(to, at + 12);
    EXPECT_EQ(next, k < 2 ? at + 16 + stored : 0u);
    at += 16 + stored;
  }
  // The copy carries the source's time and digest.
  EXPECT_EQ(Bytes(to.begin() + 40 + 64 + 16, to.begin() + 40 + 64 + 48),
            Bytes(from.begin() + 40 + 64 + 16, from.begin() + 40 + 64 + 48));
}

TEST_F(CopyTest, RefusalsAndTheirErrors) {
  ASSERT_TRUE(Add(destination_, destinationPath_, "Taken", Compressible(10, 1), Time(2001, 1, 1)));
  // The source needs a member of this name too, or the first row would fail for a missing member
  // and not for the name being taken.
  ArchiveBuilder taken(2);
  taken.Add("taken", Compressible(10, 2));
  ASSERT_TRUE(source_.OpenArchive(Write("taken.nqa", taken.Build()).c_str(), 0));
  const std::string readOnly = Write("ro.nqa", ArchiveBuilder(2).Build());
  nqArchive other;
  ASSERT_TRUE(other.OpenArchive(readOnly.c_str(), 0));
  struct Case {
    const char* what;
    std::string path;
    const char* member;
    nqArchive* destination;
    uint32_t error;  // 0: left as it was
  };
  const Case cases[] = {
      {"the name is there, in another case", destinationPath_, "taken", &destination_, 0},
      {"no such member", destinationPath_, "none", &destination_, 0},
      {"the path is not open there", dir_.File("x.nqa"), "three", &destination_,
       pf::kErrorFileNotFound},
      {"read-only", readOnly, "three", &other, pf::kErrorFileReadOnly},
      {"into the same object", sourcePath_, "three", &source_, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mark 12345 tells an error left alone from one set to 0.
    pf::SetThreadError(12345);
    EXPECT_FALSE(source_.CopyMember(c.path.c_str(), c.member, c.destination));
    EXPECT_EQ(pf::GetThreadError(), c.error == 0 ? 12345u : c.error);
  }
}

TEST_F(CopyTest, AnEmptyMemberIsCopiedAsOne) {
  ASSERT_TRUE(source_.CopyMember(destinationPath_.c_str(), "empty", &destination_));
  void* member = destination_.OpenMember("empty", nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(destination_.GetMemberSize(member), 0u);
  destination_.CloseMember(member);
  EXPECT_TRUE(destination_.VerifyMember(destinationPath_.c_str(), "empty"));
  destination_.CloseAllArchives();
  ASSERT_TRUE(destination_.OpenArchive(destinationPath_.c_str(), 0));
  Bytes list;
  ASSERT_TRUE(ReadAll(destination_, "(filelist)", &list));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data())), "empty");
}

TEST_F(CopyTest, ADamagedSourceChainFailsTheCopy) {
  const MemberLayout three = builder_.Layout("three");
  struct Case {
    const char* what;
    uint32_t at;  // the 32-bit field to change
    uint32_t value;
  };
  // The second header is reached through the first block's link, so the first fault lies in the
  // middle of the chain. In the last row, 20 is less than the 40 bytes of the archive header,
  // where no block can start.
  const Case cases[] = {
      // The second block's header claims a payload longer than any block may hold.
      {"a payload too long", three.blocks[1] + 8, 70000},
      // A member of 132072 bytes that names no block: copied as it is, its entry would
      // promise bytes that no chain holds.
      {"no first block", three.indexEntry + 12, 0},
      {"a first block inside the header", three.indexEntry + 12, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = builder_.Build();
    Put32(bytes, c.at, c.value);
    const std::string damaged = Write("damaged.nqa", bytes);
    nqArchive source;
    ASSERT_TRUE(source.OpenArchive(damaged.c_str(), 0));
    pf::SetThreadError(0);
    EXPECT_FALSE(source.CopyMember(destinationPath_.c_str(), "three", &destination_));
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileInvalid);
    // The name must not be found after a failure, or a reader would get a member that lacks part
    // of its data.
    EXPECT_EQ(destination_.OpenMember("three", nullptr), nullptr);
  }
  // The slot stays free for the next member.
  ASSERT_TRUE(source_.CopyMember(destinationPath_.c_str(), "three", &destination_));
}

}  // namespace
