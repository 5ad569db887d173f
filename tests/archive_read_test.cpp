// Reading members: ReadMember and SeekMember on well-formed members of every shape,
// damaged chains and payloads (each a small hand-made fixture), the per-handle block
// index behind seeks, and MemoryFile.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/memory_file.h"
#include "support/archive_fixture.h"

namespace {

namespace pf = nq::platform;
using nq::platform::Call;
using nqtest::ArchiveBuilder;
using nqtest::BlockMode;
using nqtest::Bytes;

class ReadTest : public nqtest::ArchiveTest {
 protected:
  // Opens `bytes` as the only archive of archive_.
  void Open(const Bytes& bytes) {
    archive_.CloseAllArchives();
    ASSERT_TRUE(archive_.OpenArchive(Write("r.arc", bytes).c_str(), 0));
  }
  // Reads `count` bytes at the handle's position; the bytes delivered, or "fail".
  std::string ReadSome(void* m, uint32_t count) {
    std::string out(count, '\0');
    if (!archive_.ReadMember(m, out.data(), &count)) return "fail";
    out.resize(count);
    return out;
  }
  static std::string Slice(const Bytes& b, size_t from, size_t n) {
    return std::string(b.begin() + from, b.begin() + from + n);
  }
  nqArchive archive_;
};

TEST_F(ReadTest, MembersOfEveryShapeReadBackInAnyPieces) {
  struct Shape {
    size_t size;
    BlockMode mode;
    bool noise;
  } shapes[] = {
      {1, BlockMode::kAuto, false},           {10, BlockMode::kPlain, true},
      {100, BlockMode::kAuto, true},  // compressed though longer than the data
      {65535, BlockMode::kAuto, false},       {65536, BlockMode::kAuto, true},  // stored plain
      {65537, BlockMode::kCompressed, false}, {3 * 65536 + 5, BlockMode::kAuto, false},
      {2 * 65536, BlockMode::kPlain, false},
  };
  ArchiveBuilder b(16);
  std::vector<Bytes> data;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const Shape& s = shapes[i];
    data.push_back(s.noise ? nqtest::Noise(s.size, uint32_t(i))
                           : nqtest::Compressible(s.size, uint32_t(i)));
    b.Add("m" + std::to_string(i), data.back(), s.mode);
  }
  Bytes bytes = b.Build();
  EXPECT_EQ(bytes[b.Layout("m4").blocks[0]], 0);  // incompressible: plain
  EXPECT_EQ(bytes[b.Layout("m2").blocks[0]], 1);
  EXPECT_GT(nqtest::Get32(bytes, b.Layout("m2").blocks[0] + 8), 100u);
  Open(bytes);
  for (size_t i = 0; i < std::size(shapes); ++i) {
    for (uint32_t piece : {1u, 4999u, 65536u, 65537u, 300000u}) {
      if (piece == 1 && shapes[i].size > 70000) continue;
      Bytes out;
      EXPECT_TRUE(ReadAll(archive_, ("m" + std::to_string(i)).c_str(), &out, piece));
      EXPECT_EQ(out, data[i]) << "member " << i << " in pieces of " << piece;
    }
  }
}

TEST_F(ReadTest, ReadsAtBlockBoundariesAndTheEnd) {
  const Bytes big = nqtest::Compressible(65537, 1), small = nqtest::Compressible(10, 2);
  ArchiveBuilder b(4);
  b.Add("big", big).Add("small", small).Add("empty", Bytes{});
  Open(b.Build());

  void* m = archive_.OpenMember("big", nullptr);
  uint32_t count = 5;
  EXPECT_TRUE(archive_.ReadMember(m, nullptr, &count));  // null destination
  EXPECT_EQ(count, 65536u);
  EXPECT_EQ(archive_.GetMemberPosition(m), 0u);
  EXPECT_TRUE(archive_.ReadMember(m, &count, nullptr));  // null count: 1 at once
  EXPECT_EQ(ReadSome(m, 65536), Slice(big, 0, 65536));
  EXPECT_EQ(archive_.GetMemberPosition(m), 65536u);
  EXPECT_TRUE(archive_.ReadMember(m, nullptr, &count));
  EXPECT_EQ(count, 1u);  // what is left in the second block
  EXPECT_EQ(ReadSome(m, 1), Slice(big, 65536, 1));
  EXPECT_EQ(ReadSome(m, 1), "");
  EXPECT_EQ(ReadSome(m, 100), "");
  archive_.CloseMember(m);

  m = archive_.OpenMember("small", nullptr);
  EXPECT_TRUE(archive_.ReadMember(m, nullptr, &count));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(ReadSome(m, 100), Slice(small, 0, 10));
  EXPECT_EQ(ReadSome(m, 100), "");
  archive_.CloseMember(m);

  m = archive_.OpenMember("empty", nullptr);
  EXPECT_EQ(ReadSome(m, 10), "");
  for (int origin : {0, 1, 2}) {
    EXPECT_TRUE(archive_.SeekMember(m, 5, origin));
    EXPECT_EQ(archive_.GetMemberPosition(m), 0u);
  }
  EXPECT_EQ(ReadSome(m, 10), "");
  archive_.CloseMember(m);
}

TEST_F(ReadTest, SeeksFromEachOrigin) {
  const Bytes data = nqtest::Compressible(200000, 3), hundred = nqtest::Compressible(100, 4);
  ArchiveBuilder b(4);
  b.Add("m", data).Add("h", hundred);
  Open(b.Build());
  void* m = archive_.OpenMember("m", nullptr);
  struct Case {
    int32_t distance;
    uint32_t origin;
    uint32_t position;
    const char* after;  // what a read of 4 bytes then gives: null for data at position
  } cases[] = {
      {65536, 0, 65536, nullptr},   {-1, 0, 0, nullptr},        {131071, 0, 131071, nullptr},
      {3, 1, 131078, nullptr},      {-131082, 1, 0, nullptr},   {-100, 1, 0, nullptr},
      {0, 2, 200000, ""},           {-4, 2, 199996, nullptr},   {1, 2, 200000, ""},
      {199999, 7, 199999, nullptr},  // any other origin counts from the start
      {INT32_MIN, 2, 0, nullptr},   {INT32_MAX, 1, 200000, ""},
  };
  uint32_t expectedPosition = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " from " + std::to_string(c.origin));
    // Origin 1 counts from where the previous case's read left the position.
    ASSERT_TRUE(archive_.SeekMember(m, c.distance, c.origin));
    EXPECT_EQ(archive_.GetMemberPosition(m), c.position);
    const size_t n = std::min<size_t>(4, data.size() - c.position);
    EXPECT_EQ(ReadSome(m, 4), c.after ? std::string(c.after) : Slice(data, c.position, n));
    expectedPosition = c.position + static_cast<uint32_t>(n);
    EXPECT_EQ(archive_.GetMemberPosition(m), expectedPosition);
  }
  archive_.CloseMember(m);
  m = archive_.OpenMember("h", nullptr);
  ASSERT_TRUE(archive_.SeekMember(m, -10, 2));
  EXPECT_EQ(archive_.GetMemberPosition(m), 90u);
  EXPECT_EQ(ReadSome(m, 50), Slice(hundred, 90, 10));
  archive_.CloseMember(m);
}

// Damaged chains and blocks: each read, seek and load ends, fails with 1006 where
// the damage is reached, and never hands out bytes that are not the member's.
TEST_F(ReadTest, DamagedChainsFailTheReadThatReachesThem) {
  const Bytes data = nqtest::Compressible(3 * 65536 + 100, 5);
  ArchiveBuilder b(4);
  b.Add("m", data).Add("other", nqtest::Compressible(65536, 6));
  const Bytes good = b.Build();
  const nqtest::MemberLayout& m = b.Layout("m");
  const uint32_t entry = m.indexEntry, b0 = m.blocks[0], b1 = m.blocks[1], b2 = m.blocks[2],
                 b3 = m.blocks[3];
  const uint32_t otherBlock = b.Layout("other").blocks[0];
  const uint32_t end = static_cast<uint32_t>(good.size());
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> puts;  // (offset, value)
    uint32_t goodBytes;      // the bytes delivered before the read fails, all of them right
    uint32_t delivered = 0;  // when more: a loop hands out its blocks once more first
  } cases[] = {
      {"block points at itself", {{b1 + 12, b1}}, 65536 * 2, 65536 * 3},
      {"A -> B -> A", {{b2 + 12, b1}}, 65536 * 3},
      {"last block names a next one", {{b3 + 12, b0}}, 65536 * 3},
      {"next into the header", {{b0 + 12, 16}}, 65536},
      {"next into the hash table", {{b0 + 12, 40 + 16}}, 65536},
      {"next into the index table", {{b0 + 12, entry}}, 65536},
      {"next past the file", {{b0 + 12, end + 100}}, 65536},
      {"next to a header cut by the end", {{b0 + 12, end - 8}}, 65536},
      {"next to another member's block", {{b0 + 12, otherBlock}}, 65536},
      // A block that ends the chain before the last one is refused itself.
      {"chain ends early", {{b2 + 12, 0}}, 65536 * 2},
      {"chain ends early (below 16)", {{b2 + 12, 15}}, 65536 * 2},
      {"block count too small", {{entry + 8, 2}}, 65536 * 2},
      {"first block in the tables", {{entry + 12, 100}}, 0},
      {"no first block", {{entry + 12, 0}}, 0},
      {"stored size above 65536", {{b1 + 8, 65537}}, 65536},
      {"uncompressed size above 65536", {{b1 + 4, 65537}}, 65536},
      {"middle block short", {{b1 + 4, 65535}}, 65536},
      {"last block longer than the rest", {{b3 + 4, 101}}, 65536 * 3},
      {"entry size larger than the chain", {{entry + 4, 5 * 65536}, {entry + 8, 5}}, 65536 * 3},
      {"payload past archiveSize", {{b3 + 8, end - b3}}, 65536 * 3},
      {"plain flag on a compressed payload", {{b1, 0}}, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    for (const auto& [at, value] : c.puts) nqtest::Put32(bad, at, value);
    Open(bad);
    for (uint32_t piece : {4096u, 65536u, 300000u}) {
      Bytes out;
      pf::SetThreadError(0);
      EXPECT_FALSE(ReadAll(archive_, "m", &out, piece));
      EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileInvalid);
      ASSERT_EQ(out.size(), std::max(c.goodBytes, c.delivered)) << piece;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.goodBytes, data.begin()));
    }
    MemoryFile file;
    EXPECT_FALSE(file.LoadFromArchive(&archive_, "m"));
    EXPECT_EQ(file.GetSize(), 0u);
    // A seek to the damaged block fails (a member that names no block at all seeks
    // like an empty one); one to a good block still reads.
    void* h = archive_.OpenMember("m", nullptr);
    const int32_t damaged = static_cast<int32_t>(std::max(c.goodBytes, c.delivered));
    EXPECT_EQ(archive_.SeekMember(h, damaged, 0), c.puts[0] == std::make_pair(entry + 12, 0u));
    if (c.goodBytes >= 65536) {
      EXPECT_TRUE(archive_.SeekMember(h, 65535, 0));
      EXPECT_EQ(ReadSome(h, 1), Slice(data, 65535, 1));
    }
    archive_.CloseMember(h);
  }
}

// A payload that does not inflate to its block's stated size fails the read instead of
// leaving the buffer's earlier bytes to be handed out.
TEST_F(ReadTest, PayloadsMustInflateToTheirStatedSize) {
  const Bytes first = nqtest::Compressible(1000, 7), second = nqtest::Compressible(70000, 8);
  ArchiveBuilder b(4);
  b.Add("a", first).Add("b", second);
  const Bytes good = b.Build();
  const auto& a = b.Layout("a");
  const auto& two = b.Layout("b");
  struct Case {
    const char* what;
    const char* member;
    std::vector<std::pair<uint32_t, uint32_t>> puts;
    int flip;  // offset of a payload byte to invert, or -1
  } cases[] = {
      {"stream longer than stated", "a", {{a.indexEntry + 4, 999}, {a.blocks[0] + 4, 999}}, -1},
      {"stream shorter than stated", "a", {{a.indexEntry + 4, 1001}, {a.blocks[0] + 4, 1001}}, -1},
      {"damaged stream", "a", {}, static_cast<int>(a.blocks[0] + 16 + 10)},
      {"damaged checksum", "a", {}, static_cast<int>(two.blocks[0] - 1)},
      {"stored size cuts the stream", "a", {{a.blocks[0] + 8, 10}}, -1},
      {"damaged second block", "b", {}, static_cast<int>(two.blocks[1] + 16 + 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    for (const auto& [at, value] : c.puts) nqtest::Put32(bad, at, value);
    if (c.flip >= 0) bad[c.flip] ^= 0xFF;
    Open(bad);
    void* m = archive_.OpenMember(c.member, nullptr);
    // Load a good block first, so that stale bytes would be at hand.
    if (std::string(c.member) == "b") {
      EXPECT_EQ(ReadSome(m, 65536), Slice(second, 0, 65536));
    }
    pf::SetThreadError(0);
    EXPECT_EQ(ReadSome(m, 2000), "fail");
    EXPECT_EQ(pf::GetThreadError(), pf::kErrorFileInvalid);
    EXPECT_EQ(ReadSome(m, 2000), "fail");  // and again: nothing stale comes out later
    archive_.CloseMember(m);
  }
  // A plain block whose stored size is shorter than its stated size.
  ArchiveBuilder p(2);
  p.Add("p", nqtest::Noise(500, 9), BlockMode::kPlain);
  Bytes plain = p.Build();
  nqtest::Put32(plain, p.Layout("p").blocks[0] + 8, 400);
  Open(plain);
  void* m = archive_.OpenMember("p", nullptr);
  EXPECT_EQ(ReadSome(m, 10), "fail");
  archive_.CloseMember(m);
}

TEST_F(ReadTest, HugeEntrySizesAreNeverAllocatedOnTheirWord) {
  ArchiveBuilder b(2);
  b.Add("m", nqtest::Compressible(5000, 10));
  Bytes bytes = b.Build();
  nqtest::Put32(bytes, b.Layout("m").indexEntry + 4, 0xFFFFFFFFu);
  nqtest::Put32(bytes, b.Layout("m").indexEntry + 8, 0x10000u);
  Open(bytes);
  MemoryFile file;
  EXPECT_FALSE(file.LoadFromArchive(&archive_, "m"));
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_STREQ(file.GetName(), "");
  uint32_t stored = 0;
  void* m = archive_.OpenMember("m", &stored);
  EXPECT_EQ(stored, 0u);  // block 0 claims 5000 bytes where 65536 are due
  EXPECT_EQ(static_cast<MemberHandle*>(m)->blockLimit, (bytes.size() - b.DataArea()) / 17);
  EXPECT_FALSE(archive_.SeekMember(m, 0x7FFFFFFF, 0));
  archive_.CloseMember(m);
}

// A seek goes straight to a block that the handle has passed: two reads of the file
// (header and payload) whatever the block's number, where a fresh handle reads one
// header for each block before the target.
TEST_F(ReadTest, SeeksUseTheBlocksAlreadySeen) {
  const Bytes data = nqtest::Compressible(40 * 65536, 11);
  ArchiveBuilder b(2);
  b.Add("m", data);
  Open(b.Build());
  auto readsFor = [&](void* m, int32_t target) {
    pf::InjectFault(Call::kReadFile, 1 << 30, pf::kErrorInvalidFunction);  // counts reads
    EXPECT_TRUE(archive_.SeekMember(m, target, 0));
    const int reads = pf::FaultCallsSeen(Call::kReadFile);
    pf::ClearFaults();
    EXPECT_EQ(ReadSome(m, 4), Slice(data, target, 4));
    return reads;
  };
  void* cold = archive_.OpenMember("m", nullptr);
  EXPECT_EQ(readsFor(cold, 30 * 65536 + 7), 30 + 2);
  // Loading block 30 told the handle where block 31 is; the walk goes on from there.
  EXPECT_EQ(readsFor(cold, 35 * 65536), 4 + 2);
  for (int32_t block : {0, 3, 17, 29, 34}) EXPECT_EQ(readsFor(cold, block * 65536 + 1), 2) << block;
  EXPECT_EQ(readsFor(cold, 34 * 65536 + 9), 0);  // the buffered block
  archive_.CloseMember(cold);

  // With the stored-size output, OpenMember has passed every block already.
  uint32_t stored = 0;
  void* warm = archive_.OpenMember("m", &stored);
  EXPECT_EQ(readsFor(warm, 39 * 65536 + 100), 2);
  archive_.CloseMember(warm);
}

// The index changes nothing: on a damaged chain, every seek of a handle that has seen
// many blocks gives what a fresh handle gives.
TEST_F(ReadTest, SeekResultsDoNotDependOnWhatTheHandleHasSeen) {
  const Bytes data = nqtest::Compressible(12 * 65536 + 77, 12);
  ArchiveBuilder b(2);
  b.Add("m", data);
  const Bytes good = b.Build();
  const auto& layout = b.Layout("m");
  std::mt19937 random(5);
  for (int damage = 0; damage < 3; ++damage) {
    Bytes bad = good;
    const uint32_t at = layout.blocks[4 + 3 * damage];
    if (damage == 0) bad[at + 16 + 5] ^= 0x55;                       // payload of block 4
    if (damage == 1) nqtest::Put32(bad, at + 12, layout.blocks[2]);  // block 7 loops back
    if (damage == 2) nqtest::Put32(bad, at + 4, 100);                // block 10 short
    Open(bad);
    void* warm = archive_.OpenMember("m", nullptr);
    Bytes ignored;
    ReadAll(archive_, "m", &ignored);
    for (int i = 0; i < 12 * 65536; i += 65536) archive_.SeekMember(warm, i, 0);
    for (int i = 0; i < 200; ++i) {
      const int32_t target = static_cast<int32_t>(random() % (data.size() + 1000)) - 500;
      void* cold = archive_.OpenMember("m", nullptr);
      const bool coldOk = archive_.SeekMember(cold, target, 0);
      const uint32_t coldPosition = archive_.GetMemberPosition(cold);
      const std::string coldRead = ReadSome(cold, 3);
      archive_.CloseMember(cold);
      // A failed seek leaves the position where it was, which depends on the past.
      ASSERT_EQ(archive_.SeekMember(warm, target, 0), coldOk) << target;
      if (!coldOk) continue;
      ASSERT_EQ(archive_.GetMemberPosition(warm), coldPosition) << target;
      ASSERT_EQ(ReadSome(warm, 3), coldRead) << target;
    }
    archive_.CloseMember(warm);
  }
}

TEST_F(ReadTest, HandlesOnSeveralThreads) {
  const Bytes data = nqtest::Compressible(20 * 65536 + 3, 13);
  ArchiveBuilder b(2);
  b.Add("m", data);
  Open(b.Build());
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      void* m = archive_.OpenMember("m", nullptr);
      for (int i = 0; i < 300; ++i) {
        const uint32_t target = random() % data.size();
        uint32_t count = 9;
        char got[9];
        if (!archive_.SeekMember(m, static_cast<int32_t>(target), 0) ||
            !archive_.ReadMember(m, got, &count) ||
            std::memcmp(got, data.data() + target, count) != 0 ||
            count != std::min<uint32_t>(9, static_cast<uint32_t>(data.size()) - target)) {
          ++mismatches[t];
        }
      }
      archive_.CloseMember(m);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(ReadTest, MemoryFileLoadsAWholeMember) {
  const Bytes big = nqtest::Compressible(2621440 + 3, 14);  // grows its array twice
  const nqFileTime time{2021, 12, 5, 31, 23, 59, 59, 1};
  ArchiveBuilder b(4);
  b.Add("dir\\big.bin", big, BlockMode::kAuto, time).Add("empty", Bytes{});
  Open(b.Build());

  MemoryFile file;
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_FALSE(file.LoadFromArchive(&archive_, "absent"));
  EXPECT_STREQ(file.GetName(), "absent");  // the name stays when nothing was found
  ASSERT_TRUE(file.LoadFromArchive(&archive_, "DIR\\BIG.BIN"));
  EXPECT_STREQ(file.GetName(), "DIR\\BIG.BIN");
  EXPECT_EQ(file.GetSize(), big.size());
  EXPECT_EQ(file.GetTime().year, 2021);
  EXPECT_EQ(file.GetTime().milliseconds, 1);
  EXPECT_EQ(Bytes(file.GetData(), file.GetData() + file.GetSize()), big);
  EXPECT_EQ(archive_.GetOpenMemberCount(), 0);

  char buffer[8];
  uint32_t delivered = 0;
  file.Seek(0xFFFFFFFFu);
  EXPECT_EQ(file.GetPosition(), big.size());
  EXPECT_TRUE(file.Read(buffer, 8, &delivered));
  EXPECT_EQ(delivered, 0u);
  file.Seek(static_cast<uint32_t>(big.size() - 3));
  EXPECT_TRUE(file.Read(buffer, 8, &delivered));
  EXPECT_EQ(delivered, 3u);
  EXPECT_EQ(std::memcmp(buffer, big.data() + big.size() - 3, 3), 0);

  file.Clear();
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_STREQ(file.GetName(), "");
  EXPECT_EQ(file.GetTime().year, 2021);  // Clear keeps the time
  EXPECT_FALSE(file.Read(buffer, 1, &delivered));

  ASSERT_TRUE(file.LoadFromArchive(&archive_, "empty"));
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_FALSE(file.Read(buffer, 1, &delivered));  // nothing held

  // No memory for the array: empty again, the handle given back.
  {
    pf::ScopedFault fault(Call::kAlloc, 1, pf::kErrorNotEnoughMemory);
    EXPECT_FALSE(file.LoadFromArchive(&archive_, "dir\\big.bin"));
  }
  {
    pf::ScopedFault fault(Call::kAlloc, 2, pf::kErrorNotEnoughMemory);  // the first growth
    EXPECT_FALSE(file.LoadFromArchive(&archive_, "dir\\big.bin"));
  }
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_EQ(archive_.GetOpenMemberCount(), 0);

  MemoryFile assigned;
  ASSERT_TRUE(assigned.Assign("n", "abc", 3, time));
  EXPECT_TRUE(assigned.Read(buffer, 8, &delivered));
  EXPECT_EQ(delivered, 3u);
  EXPECT_FALSE(assigned.Assign("n", nullptr, 3, time));
}

}  // namespace
