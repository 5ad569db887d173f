// The same inputs and times give the same archive bytes on every build: this test makes
// one archive through every way of writing, and its digest is fixed here, so the Linux
// and the Win32 builds (under Wine) both compare their bytes with the same value, and so
// with each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "archive/md5.h"
#include "support/archive_builder.h"
#include "support/archive_write_support.h"

namespace {

using namespace nqtest;

std::string Hex(const Bytes& bytes) {
  uint8_t digest[16];
  nq::archive::Md5(bytes.data(), bytes.size(), digest);
  std::string out;
  char b[3];
  for (uint8_t d : digest) {
    std::snprintf(b, sizeof b, "%02x", d);
    out += b;
  }
  return out;
}

using ReproducibleTest = ArchiveWriteTest;

TEST_F(ReproducibleTest, OneArchiveHasOneDigestOnEveryBuild) {
  const nqFileTime list = Time(2025, 1, 15, 8, 30, 0);
  const Bytes host = Noise(1234, 1);
  const std::string path = Write("cross.bin", host);
  const std::string other = Create("other.nqa", 4);
  nqArchive archive;
  ASSERT_TRUE(archive.CreateArchiveInFile(path.c_str(), static_cast<int32_t>(host.size()), 5, 32));
  archive.SetFileListTime(&list);
  {
    nqArchive source;
    source.SetFileListTime(&list);
    ASSERT_TRUE(source.EditArchive(other.c_str(), 0));
    ASSERT_TRUE(Add(source, other, "copied\\one", Compressible(150000, 2), Time(2001, 2, 3)));
    source.CloseAllArchives();
    ASSERT_TRUE(source.OpenArchive(other.c_str(), 0));

    ASSERT_TRUE(archive.EditArchive(path.c_str(), 0));  // through the trailer
    ASSERT_TRUE(Add(archive, path, "text.txt", Compressible(300000, 3), Time(2002, 3, 4)));
    ASSERT_TRUE(Add(archive, path, "noise.bin", Noise(140000, 4), Time(2003, 4, 5)));
    ASSERT_TRUE(source.CopyMember(path.c_str(), "copied\\one", &archive));
    MemberHandle cursor;
    ASSERT_TRUE(archive.BeginMember(&cursor));
    nq::archive::BlockDeflater coder;
    nq::archive::Md5Context md5;
    nq::archive::Md5Start(&md5);
    const Bytes blocks = Compressible(65536 * 2 + 7, 5);
    for (size_t at = 0; at < blocks.size(); at += 65536) {
      nq::archive::EncodedBlock block;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, blocks.size() - at));
      ASSERT_TRUE(coder.Encode(blocks.data() + at, n, &block));
      ASSERT_TRUE(archive.AppendEncodedBlock(&cursor, block, &md5));
    }
    ASSERT_TRUE(archive.FinishMember(&cursor, "coded/apart", Time(2004, 5, 6), &md5));
    archive.CloseAllArchives();
  }
  // A second edit: the list is taken out and stored again behind the new member.
  ASSERT_TRUE(archive.EditArchive(path.c_str(), static_cast<uint32_t>(host.size())));
  ASSERT_TRUE(Add(archive, path, "later", Compressible(1000, 6), Time(2005, 6, 7)));
  archive.CloseAllArchives();

  const Bytes bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes.size(), 244663u);
  EXPECT_EQ(Hex(bytes), "9752196b67d43adf06b837e33a7b8ac4");
}

}  // namespace
