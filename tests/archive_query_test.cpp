// The four header queries: values at offset 0, at an embedded base and through the
// trailer, and their reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "support/archive_fixture.h"

namespace {

using nqtest::ArchiveBuilder;
using nqtest::Bytes;
using Texts = std::vector<std::string>;

// Puts the four header queries to one file at a time and checks both what they return and what
// they report. Each test builds a file's bytes, patches them where needed, writes them out, and
// passes the path and an offset to Ask. The three field queries signal failure by returning 0 and
// leaving a report, so the failure test compares the answers with zero and Reports() with the
// texts from ThreeReports. Reports() has to be read after each failing case, because the next
// comparison expects only its own three texts.
class QueryTest : public nqtest::ArchiveTest {
 protected:
  struct Answers {
    uint32_t flag, slots, version;
    bool inFile;
  };
  Answers Ask(const std::string& path, uint32_t offset) {
    // Braced initialisers run left to right, so failures are reported in the order flag, slots,
    // version. ThreeReports lists its texts in that same order.
    return Answers{archive_.GetArchiveFlag(path.c_str(), offset),
                   archive_.GetArchiveHashTableSize(path.c_str(), offset),
                   archive_.GetArchiveVersion(path.c_str(), offset),
                   archive_.IsArchiveInFile(path.c_str(), offset)};
  }
  // The three reports of the field queries for one case.
  static Texts ThreeReports(const std::string& what) {
    Texts out;
    for (const char* op : {"GetArchiveFlag", "GetArchiveHashTableSize", "GetArchiveVersion"}) {
      std::string text = what;
      // Only the first "X" is replaced. It stands before the path in each text, so a path that
      // contains an X stays intact.
      text.replace(text.find("X"), 1, op);
      out.push_back(text);
    }
    return out;
  }
  nqArchive archive_;
};

TEST_F(QueryTest, PlainAndEmbeddedArchives) {
  ArchiveBuilder b(100, 7);
  b.Add("m", "member");
  const std::string plain = Write("plain.arc", b.Build());
  const Answers p = Ask(plain, 0);
  EXPECT_EQ(p.flag, 7u);
  EXPECT_EQ(p.slots, 100u);
  EXPECT_EQ(p.version, 0x00010000u);
  EXPECT_FALSE(p.inFile);

  const std::string host = Write("host.bin", b.BuildIn(nqtest::Noise(1000, 1)));
  // The host has 1000 bytes of noise before the archive. Offset 0 finds the base through the
  // trailer, while 1000 names it directly.
  for (uint32_t offset : {0u, 1000u}) {
    const Answers e = Ask(host, offset);
    EXPECT_EQ(e.flag, 7u) << offset;
    EXPECT_EQ(e.slots, 100u);
    EXPECT_EQ(e.version, 0x00010000u);
    EXPECT_TRUE(e.inFile);
  }
  EXPECT_EQ(archive_.GetArchiveCount(), 0);  // nothing was opened as an archive
}

TEST_F(QueryTest, AWrongVersionIsReportedHereButNotOpened) {
  ArchiveBuilder b(3, 9);
  Bytes bytes = b.Build();
  nqtest::Put32(bytes, 8, 0x00020000u);
  nqtest::Put32(bytes, 0, 12);  // headerSize is not examined here either
  const std::string path = Write("v2.arc", bytes);
  const Answers a = Ask(path, 0);
  EXPECT_EQ(a.flag, 9u);
  EXPECT_EQ(a.slots, 3u);
  EXPECT_EQ(a.version, 0x00020000u);
  EXPECT_FALSE(a.inFile);
  EXPECT_FALSE(archive_.OpenArchive(path.c_str(), 0));
  // This one text also shows that the four queries before it reported nothing.
  EXPECT_EQ(Reports(),
            Texts{"100 nqArchive::OpenArchive(" + path + "):Invalid file version or bad format!"});
}

TEST_F(QueryTest, FailuresReportTheirTexts) {
  const std::string missing = dir_.File("missing.arc");
  // One byte short of the 40-byte header.
  const std::string tiny = Write("tiny.bin", Bytes(39, 'N'));
  Bytes zeros = nqtest::Compressible(100, 2);
  zeros.resize(104, 0);  // the last four bytes are 0
  const std::string zeroTail = Write("zero-tail.bin", zeros);
  Bytes big = nqtest::Compressible(100, 3);
  big.resize(104);
  nqtest::Put32(big, 100, 104);  // a trailer not below the file size
  const std::string bigTail = Write("big-tail.bin", big);
  Bytes garbage = nqtest::Compressible(100, 4);
  garbage.resize(104);
  // Base 20 leaves 84 bytes, enough for a full header read, so the report is a bad format and not
  // a short read.
  nqtest::Put32(garbage, 100, 20);  // a base with no header: one report, no second lookup
  const std::string garbageTail = Write("garbage-tail.bin", garbage);

  // An empty path, then a null one.
  const Answers empty = Ask("", 0);
  EXPECT_EQ(empty.flag + empty.slots + empty.version, 0u);
  EXPECT_FALSE(empty.inFile);
  EXPECT_EQ(archive_.GetArchiveFlag(nullptr, 0) + archive_.GetArchiveHashTableSize(nullptr, 0) +
                archive_.GetArchiveVersion(nullptr, 0),
            0u);
  EXPECT_FALSE(archive_.IsArchiveInFile(nullptr, 0));
  const Texts once = ThreeReports("50 nqArchive::X():Open null file!");
  Texts nulls = once;
  nulls.insert(nulls.end(), once.begin(), once.end());
  EXPECT_EQ(Reports(), nulls);

  struct Case {
    std::string path;
    std::string text;
    // True even where the trailer leads to no archive, so this answer does not promise that the
    // field queries succeed.
    bool inFile;
  } cases[] = {
      {missing, "100 nqArchive::X(" + missing + "):Open file failed!", false},
      {tiny, "100 nqArchive::X(" + tiny + "):file crashed!", false},
      {zeroTail, "100 nqArchive::X(" + zeroTail + "):bad file format!", true},
      {bigTail, "100 nqArchive::X(" + bigTail + "):bad file format!", true},
      {garbageTail, "100 nqArchive::X(" + garbageTail + "):bad file format!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Answers a = Ask(c.path, 0);
    EXPECT_EQ(a.flag + a.slots + a.version, 0u);
    EXPECT_EQ(a.inFile, c.inFile);
    EXPECT_EQ(Reports(), ThreeReports(c.text));
  }
  // A base past the end of the file: the header read comes up short.
  const Answers past = Ask(zeroTail, 5000);
  // At offset 0 this same file gave "bad file format!" and an inFile of true.
  EXPECT_EQ(past.flag, 0u);
  EXPECT_FALSE(past.inFile);
  EXPECT_EQ(Reports(), ThreeReports("100 nqArchive::X(" + zeroTail + "):file crashed!"));
}

}  // namespace
