// The archive's records and name hash: the worked hash values, the high-byte rule, the
// byte positions of every record field, and the layout checks of a header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "support/archive_builder.h"

namespace {

using namespace nq::archive;

// Pins the archive's hash function and record layouts from outside, using fixed values and the
// separate test builder in nqtest. The hash tests share one key table, which Table() fills on its
// first call and hands out by const reference afterwards. The layout tests encode a record into
// raw bytes and read the words back at fixed offsets, so a matching mistake in an encoder and its
// decoder still shows. The header checks start from MakeEmptyHeader and change one thing at a
// time.
const HashKeyTable& Table() {
  static const HashKeyTable table = [] {
    // InitHashKeyTable fills its argument through a pointer; doing that on a local copy lets the
    // shared table stay const.
    HashKeyTable t;
    InitHashKeyTable(&t);
    return t;
  }();
  return table;
}

TEST(ArchiveFormatTest, WorkedHashValues) {
  struct Case {
    const char* name;
    uint32_t hash1, hash2;
  } cases[] = {
      {"(filelist)", 0xF25AE274u, 0xA9F93F19u}, {"(FILELIST)", 0xF25AE274u, 0xA9F93F19u},
      {"(FileList)", 0xF25AE274u, 0xA9F93F19u}, {"ABC", 0xAAB2C1A5u, 0x34300855u},
      {"abc", 0xAAB2C1A5u, 0x34300855u},        {"", 0x7FED7FEDu, 0x7FED7FEDu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HashPair pair = HashNamePair(Table(), c.name);
    EXPECT_EQ(pair.hash1, c.hash1);
    EXPECT_EQ(pair.hash2, c.hash2);
    // hash1 fills the high 32 bits and hash2 the low ones: "ABC" gives 0xAAB2C1A534300855, which
    // is negative as int64_t.
    EXPECT_EQ(MemberKey(pair), static_cast<int64_t>((uint64_t{c.hash1} << 32) | c.hash2));
  }
  // Case is folded but separators are not, so a lookup must use the separator the member was
  // stored with.
  EXPECT_NE(MemberKey(HashNamePair(Table(), "data/x.tga")),
            MemberKey(HashNamePair(Table(), "data\\x.tga")));
}

TEST(ArchiveFormatTest, HighBytesReadTheRowBelowTheType) {
  // One byte 0xE9 (-23 as a signed byte): the word is row type - 1, column 0xE9.
  const uint32_t start = 0x7FED7FEDu + 0xEEEEEEEEu;
  for (uint32_t type : {1u, 2u}) {
    // The signed byte is added to the row start: for type 1, 256 - 23 = 233, which is 0xE9 in row
    // 0. The sum in start wraps to 0x6EDC6EDB.
    EXPECT_EQ(HashName(Table(), type, "\xE9"), Table().words[(type - 1) * 256 + 0xE9] ^ start);
    EXPECT_EQ(HashName(Table(), type, "A"), Table().words[type * 256 + 'A'] ^ start);
  }
  // Only a to z change case; 0xE9 and 0xC9 stay different bytes.
  EXPECT_NE(HashName(Table(), 1, "\xE9"), HashName(Table(), 1, "\xC9"));
  // Types outside the table's rows give 0 instead of reading outside it.
  EXPECT_EQ(HashName(Table(), 0, "\xFF"), 0u);
  // Unchecked, this would read word 5 * 256 + 'Z' = 1370.
  EXPECT_EQ(HashName(Table(), 5, "z"), 0u);
}

TEST(ArchiveFormatTest, AgreesWithTheBuildersOwnHash) {
  const std::vector<std::string> names = {"x.tga",
                                          "data\\x.tga",
                                          "DATA/X.TGA",
                                          "\x80\xFF\x7F mixed \xC3\xA9",
                                          std::string(259, 'q'),
                                          "0123456789!#$%&'()+,-;=@[]^_`{}~"};
  // The last name holds @ [ ` and {, the direct neighbours of A-Z and a-z, so a case range that is
  // off by one changes its hash.
  for (const std::string& name : names) {
    EXPECT_EQ(HashName(Table(), 1, name.c_str()), nqtest::FormatHash(1, name));
    EXPECT_EQ(HashName(Table(), 2, name.c_str()), nqtest::FormatHash(2, name));
  }
}

TEST(ArchiveFormatTest, RecordsSitAtTheirByteOffsets) {
  // Sized for the largest record, the 48-byte index entry. Every encoder below overwrites it from
  // the start, so check a record before encoding the next.
  uint8_t raw[48];
  const ArchiveHeader h{
      40, kArchiveMagic, kArchiveVersion, 0x11223344u, 0x55667788u, 40, 0x99AABBCCu, 7,
      8,  0xDDEEFF00u};
  EncodeHeader(h, raw);
  // Compared as text, which fixes the byte order of the magic without relying on Get32.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 4), 4), "NQAC");
  const std::vector<uint8_t> bytes(raw, raw + 40);
  const uint32_t fields[] = {
      40, kArchiveMagic, kArchiveVersion, 0x11223344u, 0x55667788u, 40, 0x99AABBCCu, 7,
      8,  0xDDEEFF00u};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(nqtest::Get32(bytes, 4 * i), fields[i]) << i;
  const ArchiveHeader back = DecodeHeader(raw);
  EXPECT_EQ(back.flag, h.flag);
  EXPECT_EQ(back.reserved, h.reserved);

  FileIndexEntry e{};
  e.used = 1;
  e.uncompressedSize = 0x01020304u;
  e.blockCount = 5;
  e.firstBlockOffset = 0xA0B0C0D0u;
  // Rising values from 0xF0 to 0xFF let the first and last digest bytes, at 16 and 31, prove its
  // place.
  for (int i = 0; i < 16; ++i) e.digest[i] = static_cast<uint8_t>(0xF0 + i);
  e.fileTime = nqFileTime{2024, 2, 4, 29, 23, 59, 58, 999};
  EncodeIndexEntry(e, raw);
  const std::vector<uint8_t> entry(raw, raw + 48);
  EXPECT_EQ(nqtest::Get32(entry, 0), 1u);
  EXPECT_EQ(nqtest::Get32(entry, 4), 0x01020304u);
  EXPECT_EQ(nqtest::Get32(entry, 8), 5u);
  EXPECT_EQ(nqtest::Get32(entry, 12), 0xA0B0C0D0u);
  EXPECT_EQ(raw[16], 0xF0);
  EXPECT_EQ(raw[31], 0xFF);
  // One 32-bit read covers two 16-bit fields, the earlier in the low half: 2024 + 2 * 65536 =
  // 133096.
  EXPECT_EQ(nqtest::Get32(entry, 32), 2024u | (2u << 16));  // year, month
  EXPECT_EQ(nqtest::Get32(entry, 44), 58u | (999u << 16));  // second, milliseconds
  const FileIndexEntry e2 = DecodeIndexEntry(raw);
  EXPECT_EQ(e2.fileTime.day, 29);
  EXPECT_EQ(e2.fileTime.milliseconds, 999);
  EXPECT_EQ(e2.firstBlockOffset, e.firstBlockOffset);

  EncodeHashEntry(HashTableEntry{1, 2, 3, 4}, raw);
  EXPECT_EQ(nqtest::Get32(std::vector<uint8_t>(raw, raw + 16), 12), 4u);
  // The three zero bytes pad the first field to a full word, so the read at 0 gives exactly 1.
  EncodeBlockHeader(BlockHeader{1, {0, 0, 0}, 65536, 123, 0xCAFEu}, raw);
  const std::vector<uint8_t> block(raw, raw + 16);
  EXPECT_EQ(nqtest::Get32(block, 0), 1u);
  EXPECT_EQ(nqtest::Get32(block, 4), 65536u);
  EXPECT_EQ(nqtest::Get32(block, 8), 123u);
  EXPECT_EQ(nqtest::Get32(block, 12), 0xCAFEu);
}

TEST(ArchiveFormatTest, EmptyHeadersMatchTheBuilder) {
  for (uint32_t n : {0u, 1u, 1000u}) {
    uint8_t raw[40];
    // The flag comes first here but second in the builder's constructor.
    EncodeHeader(MakeEmptyHeader(7, n), raw);
    nqtest::ArchiveBuilder builder(n, 7);
    // A file list would be a member with blocks of its own, and the size below counts only header
    // and tables.
    builder.WithoutFileList();
    const std::vector<uint8_t> built = builder.Build();
    // Each slot costs 16 bytes of hash table and 48 of index table: 1000 slots give 64040 bytes.
    EXPECT_EQ(built.size(), 40 + 64 * n);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 40),
              std::vector<uint8_t>(built.begin(), built.begin() + 40));
  }
  const ArchiveHeader one = MakeEmptyHeader(0, 1);
  EXPECT_EQ(one.archiveSize, 104u);
  EXPECT_EQ(one.fileIndexOffset, 56u);
  // Sizes round up to whole 65536-byte blocks, and an empty member has none.
  EXPECT_EQ(BlocksFor(0), 0u);
  EXPECT_EQ(BlocksFor(65536), 1u);
  EXPECT_EQ(BlocksFor(65537), 2u);
}

TEST(ArchiveFormatTest, HeaderLayoutChecks) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(ArchiveHeader&);
    bool consistent;
  } cases[] = {
      {"as created", [](ArchiveHeader&) {}, true},
      {"blocks after the tables", [](ArchiveHeader& h) { h.archiveSize += 1000; }, true},
      {"tables past archiveSize", [](ArchiveHeader& h) { h.archiveSize -= 1; }, false},
      {"counts differ", [](ArchiveHeader& h) { h.fileIndexCount += 1; }, false},
      {"hash table elsewhere", [](ArchiveHeader& h) { h.hashTableOffset = 44; }, false},
      {"index table elsewhere", [](ArchiveHeader& h) { h.fileIndexOffset += 16; }, false},
      // 40 + 64n wraps to a small number in 32 bits; in 64 bits it is far too large.
      {"40 + 64n past 32 bits",
       [](ArchiveHeader& h) {
         h = MakeEmptyHeader(0, 0x04000000u);
         // 64 * 0x04000000 is exactly 2^32, so a 32-bit sum would be 40 and pass as inside 0x1000.
         // This must follow the assignment above, which replaces the whole header.
         h.archiveSize = 0x1000;
       },
       false},
  };
  for (const Case& c : cases) {
    // Ten slots put the index table at 200 and the end of the tables at 680, so an archiveSize of
    // 679 already cuts the last entry.
    ArchiveHeader h = MakeEmptyHeader(0, 10);
    c.change(h);
    EXPECT_EQ(HeaderLayoutIsConsistent(h), c.consistent) << c.what;
  }
}

}  // namespace
