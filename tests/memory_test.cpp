// The two memory pools: the fixed-region pool nqVRomMem and the heap pool nqVRamMem.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/debug_report.h"
#include "diagnostics/report.h"
#include "memory/vram_mem.h"
#include "memory/vrom_mem.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/memory.h"
#include "support/report_capture.h"
#include "support/test_support.h"

namespace {

using nq::platform::Call;
using nq::platform::ScopedFault;

bool AllBytesAre(const void* p, size_t n, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// Opens a log in a fresh directory, so that messages are reported at all, and captures
// them; closes the log again at the end so that the directory can go.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugReportFilename(dir_.File("pool.log").c_str());
    ASSERT_NE(g_debugReport, nullptr);
    ASSERT_TRUE(reports_.listening());
  }
  void TearDown() override {
    SetDebugReportFilename(nullptr);
    EXPECT_EQ(Taken(), std::vector<std::string>()) << "messages nobody checked";
  }
  // The texts reported since the last call. The pools report at level 100 only; any
  // other level shows up in the text, as a mismatch.
  std::vector<std::string> Taken() {
    std::vector<std::string> texts;
    for (const nqtest::ReportCapture::Message& m : reports_.Take()) {
      texts.push_back(m.level == kReportError ? m.text
                                              : "level " + std::to_string(m.level) + m.text);
    }
    return texts;
  }
  nqtest::TempDir dir_;
  nqtest::ReportCapture reports_;
};

using Texts = std::vector<std::string>;
const Texts kNone;

class VRomMemTest : public PoolTest {};
class VRamMemTest : public PoolTest {};

// ---- nqVRomMem -------------------------------------------------------------------------

TEST_F(VRomMemTest, BlocksFollowOneAnotherAndFreedSpaceIsNotReused) {
  nqVRomMem pool;
  ASSERT_TRUE(pool.Init(1000));
  uint8_t* base = Bytes(pool.GetBase());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(pool.GetRegionSize(), 1000u);

  void* first = pool.AllocM(400);
  EXPECT_EQ(first, base);
  EXPECT_EQ(pool.AllocM(400), base + 400);
  EXPECT_EQ(pool.AllocM(300), nullptr);
  EXPECT_EQ(Taken(), Texts{"Error: nqVRomMem::AllocM(size = 300):Not enough memory avaliable!\n"
                           "The free size = 200"});
  EXPECT_EQ(pool.GetUsed(), 800u);

  pool.FreeM(first);
  nqMemBlock record;
  ASSERT_TRUE(pool.GetBlock(first, &record));
  EXPECT_EQ(record.state, kBlockFreed);
  EXPECT_EQ(record.useCount, 0);
  EXPECT_EQ(record.size, 400u);
  EXPECT_EQ(pool.GetUsed(), 800u);  // freed space is not given out again

  uint8_t* third = Bytes(pool.AllocM(100));
  EXPECT_EQ(third, base + 800);
  // Sizes are not padded: the next block starts right behind.
  EXPECT_EQ(pool.AllocM(3), base + 900);
  EXPECT_EQ(pool.AllocM(97), base + 903);
  EXPECT_EQ(pool.GetUsed(), 1000u);
  EXPECT_EQ(pool.AllocM(1), nullptr);
  EXPECT_EQ(Taken(), Texts{"Error: nqVRomMem::AllocM(size = 1):Not enough memory avaliable!\n"
                           "The free size = 0"});
  std::memset(base + 400, 0x11, 600);  // every live block is usable
}

TEST_F(VRomMemTest, NothingHappensBeforeInitOrAfterDestroy) {
  nqVRomMem pool;
  EXPECT_FALSE(pool.IsInitialised());
  EXPECT_EQ(pool.AllocM(10), nullptr);
  pool.FreeM(reinterpret_cast<void*>(0x1000));
  pool.Destroy();
  EXPECT_EQ(Taken(), kNone);

  ASSERT_TRUE(pool.Init(100));
  EXPECT_EQ(pool.AllocM(0), nullptr);
  EXPECT_EQ(Taken(),
            Texts{"Error: nqVRomMem::AllocM(size = 0):This kind condition of mem is invalid!"});
  EXPECT_EQ(pool.GetUsed(), 0u);
  void* block = pool.AllocM(10);
  ASSERT_NE(block, nullptr);
  pool.FreeM(nullptr);
  pool.FreeM(Bytes(block) + 1);  // not the start of a block
  nqMemBlock record;
  ASSERT_TRUE(pool.GetBlock(block, &record));
  EXPECT_EQ(record.state, kBlockInUse);
  EXPECT_EQ(record.useCount, 1);

  pool.Destroy();
  EXPECT_FALSE(pool.IsInitialised());
  EXPECT_EQ(pool.GetBase(), nullptr);
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_FALSE(pool.GetBlock(block, nullptr));
  EXPECT_EQ(pool.AllocM(10), nullptr);
  EXPECT_EQ(Taken(), kNone);
}

TEST_F(VRomMemTest, InitAgainStartsAFreshRegion) {
  nqVRomMem pool;
  ASSERT_TRUE(pool.Init(1000));
  void* old = pool.AllocM(500);
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(pool.Init(2000));
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_EQ(pool.GetRegionSize(), 2000u);
  EXPECT_FALSE(pool.GetBlock(old, nullptr));
  EXPECT_EQ(pool.AllocM(2000), pool.GetBase());
}

TEST_F(VRomMemTest, FreeMGivesBackOnlyPagesWhollyInsideTheBlock) {
  const size_t page = nq::platform::PageSize();
  nqVRomMem pool;
  ASSERT_TRUE(pool.Init(static_cast<uint32_t>(4 * page)));
  uint8_t* base = Bytes(pool.GetBase());
  // before: [0, 100); middle: [100, 2 pages + 300), holding page 1 whole; after: behind.
  uint8_t* before = Bytes(pool.AllocM(100));
  uint8_t* middle = Bytes(pool.AllocM(static_cast<uint32_t>(2 * page + 200)));
  uint8_t* after = Bytes(pool.AllocM(100));
  ASSERT_EQ(middle, base + 100);
  ASSERT_EQ(after, base + 2 * page + 300);
  std::memset(base, 0x77, 2 * page + 400);

  pool.FreeM(middle);
  // The neighbours share the middle block's first and last pages and stay usable.
  EXPECT_TRUE(AllBytesAre(before, 100, 0x77));
  EXPECT_TRUE(AllBytesAre(after, 100, 0x77));
  std::memset(before, 0x01, 100);
  std::memset(after, 0x02, 100);
  // So do the freed block's own bytes in those shared pages.
  EXPECT_TRUE(AllBytesAre(middle, page - 100, 0x77));
  EXPECT_TRUE(AllBytesAre(base + 2 * page, 300, 0x77));
  // The whole page inside went back: committed again, it reads as zero.
  ASSERT_TRUE(nq::platform::VirtualCommit(base + page, page));
  EXPECT_TRUE(AllBytesAre(base + page, page, 0));

  // A block smaller than a page gives nothing back; a second FreeM changes nothing.
  pool.FreeM(after);
  pool.FreeM(after);
  EXPECT_TRUE(AllBytesAre(after, 100, 0x02));
  nqMemBlock record;
  ASSERT_TRUE(pool.GetBlock(after, &record));
  EXPECT_EQ(record.state, kBlockFreed);
  // Blocks cut after the freed ones are usable.
  uint8_t* next = Bytes(pool.AllocM(static_cast<uint32_t>(page)));
  ASSERT_EQ(next, base + 2 * page + 400);
  std::memset(next, 0x03, page);
}

TEST_F(VRomMemTest, FailedCommitLeavesThePoolUninitialised) {
  nqVRomMem pool;
  {
    ScopedFault fault(Call::kVirtualAlloc, 1, nq::platform::kErrorNotEnoughMemory);
    EXPECT_FALSE(pool.Init(1000));
  }
  EXPECT_FALSE(pool.IsInitialised());
  EXPECT_EQ(pool.AllocM(10), nullptr);
  EXPECT_FALSE(pool.Init(0));  // an empty region cannot be committed
  EXPECT_FALSE(pool.IsInitialised());
  EXPECT_EQ(Taken(), (Texts{"Error: nqVRomMem::Init(size = 1000): Alloc memory failed!",
                            "Error: nqVRomMem::Init(size = 0): Alloc memory failed!"}));
  ASSERT_TRUE(pool.Init(1000));
  // The re-commit of a block's range is advisory; its failure does not stop AllocM.
  ScopedFault fault(Call::kVirtualAlloc, 1, nq::platform::kErrorNotEnoughMemory, true);
  uint8_t* block = Bytes(pool.AllocM(10));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 10);
}

TEST_F(VRomMemTest, ThreadsSharingOnePoolGetDisjointBlocks) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  nqVRomMem pool;
  ASSERT_TRUE(pool.Init(kThreads * kPerThread * 16));
  std::vector<std::vector<uint8_t*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &got, t] {
      for (int i = 0; i < kPerThread; ++i) {
        uint8_t* block = Bytes(pool.AllocM(1 + (i + t) % 16));
        ASSERT_NE(block, nullptr);
        std::memset(block, t + 1, 1 + (i + t) % 16);
        got[t].push_back(block);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  uint32_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const uint32_t size = 1 + (i + t) % 16;
      EXPECT_TRUE(AllBytesAre(got[t][i], size, static_cast<unsigned char>(t + 1)));
      total += size;
    }
  }
  EXPECT_EQ(pool.GetUsed(), total);
}

// ---- nqVRamMem -------------------------------------------------------------------------

TEST_F(VRamMemTest, BlocksAreZeroFilledAndCountedPaddedToFour) {
  struct Case {
    uint32_t size;
    uint32_t counted;
  };
  const Case cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {10, 12}, {4097, 4100}};
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(100000));
  uint32_t used = 0;
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    void* block = pool.AllocM(c.size);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_TRUE(AllBytesAre(block, c.counted, 0)) << c.size;
    std::memset(block, 0xEE, c.counted);  // the padding belongs to the block too
    nqMemBlock record;
    ASSERT_TRUE(pool.GetBlock(block, &record));
    EXPECT_EQ(record.size, c.counted) << c.size;
    EXPECT_EQ(record.state, kBlockInUse);
    EXPECT_EQ(record.useCount, 1);
    used += c.counted;
    EXPECT_EQ(pool.GetUsed(), used) << c.size;
    blocks.push_back(block);
  }
  for (void* block : blocks) pool.FreeM(block);
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_FALSE(pool.GetBlock(blocks[1], nullptr));  // the record goes with the block
}

TEST_F(VRamMemTest, TheMaximumHoldsUpToExactlyItsValue) {
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(100));
  EXPECT_EQ(pool.GetMaximum(), 100u);
  ASSERT_NE(pool.AllocM(96), nullptr);
  EXPECT_EQ(pool.AllocM(5), nullptr);
  EXPECT_EQ(pool.GetUsed(), 96u);
  EXPECT_NE(pool.AllocM(4), nullptr);  // used + size equals the maximum
  EXPECT_EQ(pool.GetUsed(), 100u);
  EXPECT_EQ(pool.AllocM(1), nullptr);
  EXPECT_FALSE(pool.Reclaim(1));
  EXPECT_EQ(Taken(),
            (Texts{"Error: nqVRamMem::AllocM(size = 5):Beyound the max memory limit(100)!",
                   "Error: nqVRamMem::AllocM(size = 1):Beyound the max memory limit(100)!"}));
}

TEST_F(VRamMemTest, LimitTestsDoNotWrapAround) {
  // With the maximum the archive uses, a 32-bit used + size wraps for large sizes.
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(0xFFFFFFFFu));
  ASSERT_NE(pool.AllocM(100), nullptr);
  EXPECT_EQ(pool.AllocM(0xFFFFFFF0u), nullptr);
  EXPECT_EQ(pool.GetUsed(), 100u);
  EXPECT_EQ(Taken(), Texts{"Error: nqVRamMem::AllocM(size = 4294967280):Beyound the max memory "
                           "limit(4294967295)!"});
  pool.Destroy();

  // A size whose padded value does not fit in 32 bits fails like a failed allocation.
  ASSERT_TRUE(pool.Init(0xFFFFFFFFu));
  EXPECT_EQ(pool.AllocM(0xFFFFFFFDu), nullptr);
  EXPECT_EQ(pool.AllocM(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_EQ(Taken(), kNone);
}

TEST_F(VRamMemTest, PaddingPastTheMaximumLeavesNoFreeSpace) {
  // The limit test counts the requested size, so padding can carry used a few bytes
  // past a maximum that is not a multiple of 4. The free space is then 0, not a
  // wrapped difference that would let Reclaim wave any request through.
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(99));
  ASSERT_NE(pool.AllocM(96), nullptr);
  ASSERT_NE(pool.AllocM(3), nullptr);
  EXPECT_EQ(pool.GetUsed(), 100u);
  EXPECT_FALSE(pool.Reclaim(0));
  EXPECT_EQ(pool.AllocM(50), nullptr);
  EXPECT_EQ(pool.NewArray(2, 2, 2), nullptr);
  EXPECT_EQ(pool.GetUsed(), 100u);
  const std::string arraySize = std::to_string(2 * (4 + sizeof(void*)));
  EXPECT_EQ(Taken(), (Texts{"Error: nqVRamMem::AllocM(size = 50):Beyound the max memory limit(99)!",
                            "Error: nqVRamMem::NewArray(size = " + arraySize +
                                "):Beyound the max memory limit(99)!"}));
}

TEST_F(VRamMemTest, ReclaimReportsWhetherTheFreeSpaceExceedsTheSize) {
  nqVRamMem pool;
  EXPECT_FALSE(pool.Reclaim(0));  // no heap
  ASSERT_TRUE(pool.Init(100));
  ASSERT_NE(pool.AllocM(60), nullptr);
  EXPECT_TRUE(pool.Reclaim(39));
  EXPECT_FALSE(pool.Reclaim(40));  // strictly greater
  EXPECT_EQ(pool.GetUsed(), 60u);
}

TEST_F(VRamMemTest, NewArrayLaysOutTheRowTableAndContiguousRows) {
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(1000));
  void** array = pool.NewArray(3, 4, 2);
  ASSERT_NE(array, nullptr);
  const uint32_t total = 3 * (4 * 2 + sizeof(void*));
  nqMemBlock record;
  ASSERT_TRUE(pool.GetBlock(array, &record));
  EXPECT_EQ(record.size, total);
  EXPECT_EQ(pool.GetUsed(), total);
  uint8_t* block = Bytes(array);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(array[i], block + 3 * sizeof(void*) + i * 8) << i;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) static_cast<uint16_t*>(array[i])[j] = uint16_t(i * 4 + j);
  }
  // The data of the whole array is one run behind the table.
  const uint16_t* run = static_cast<uint16_t*>(array[0]);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(run[k], k);

  // Not padded: an odd total is counted as it is.
  void** odd = pool.NewArray(1, 3, 1);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(pool.GetUsed(), total + 3 + sizeof(void*));
  pool.FreeM(array);
  pool.FreeM(odd);
  EXPECT_EQ(pool.GetUsed(), 0u);
}

TEST_F(VRamMemTest, NewArrayRefusesBadDimensions) {
  struct Case {
    int32_t row, col, sizeoftype;
  };
  const Case cases[] = {
      {0, 4, 2},
      {3, 0, 2},
      {3, 4, 0},
      {-1, 4, 2},
      {3, -4, 2},
      {3, 4, -2},
      {-3, -4, 2},
      {1, 0x10000, 0x10000},  // one row of 4 GiB
      {0x7FFFFFFF, 1, 1},     // the row table alone passes 4 GiB
      {0x10000, 0x10000, 1},
  };
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(0xFFFFFFFFu));
  for (const Case& c : cases) {
    const std::string args = "row = " + std::to_string(c.row) + ",col = " + std::to_string(c.col) +
                             ",sizeoftype = " + std::to_string(c.sizeoftype);
    EXPECT_EQ(pool.NewArray(c.row, c.col, c.sizeoftype), nullptr) << args;
    EXPECT_EQ(Taken(), Texts{"Error: nqVRamMem::NewArray(" + args +
                             "):This kind condition of mem is invalid!"});
  }
  EXPECT_EQ(pool.GetUsed(), 0u);
}

TEST_F(VRamMemTest, NewArrayKeepsTheMaximum) {
  nqVRamMem pool;
  const uint32_t total = 10 * (10 + sizeof(void*));
  ASSERT_TRUE(pool.Init(total + 5));
  void* block = pool.AllocM(8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(pool.NewArray(10, 10, 1), nullptr);
  EXPECT_EQ(pool.GetUsed(), 8u);
  EXPECT_EQ(Taken(), Texts{"Error: nqVRamMem::NewArray(size = " + std::to_string(total) +
                           "):Beyound the max memory limit(" + std::to_string(total + 5) + ")!"});
  pool.FreeM(block);
  EXPECT_NE(pool.NewArray(10, 10, 1), nullptr);
  EXPECT_EQ(pool.GetUsed(), total);
}

TEST_F(VRamMemTest, FreeMOfAnythingButALiveBlockStartChangesNothing) {
  nqVRamMem pool;
  int local = 0;
  pool.FreeM(&local);  // no heap
  ASSERT_TRUE(pool.Init(1000));
  uint8_t* a = Bytes(pool.AllocM(40));
  uint8_t* b = Bytes(pool.AllocM(40));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  pool.FreeM(nullptr);
  pool.FreeM(a + 4);
  pool.FreeM(&local);
  EXPECT_EQ(pool.GetUsed(), 80u);
  pool.FreeM(a);
  EXPECT_EQ(pool.GetUsed(), 40u);
  pool.FreeM(a);  // no record any more
  EXPECT_EQ(pool.GetUsed(), 40u);
  std::memset(b, 0x42, 40);
  EXPECT_TRUE(pool.GetBlock(b, nullptr));
}

TEST_F(VRamMemTest, HeapFailuresAreSilentNulls) {
  nqVRamMem pool;
  {
    ScopedFault fault(Call::kHeapCreate, 1, nq::platform::kErrorNotEnoughMemory);
    EXPECT_FALSE(pool.Init(1000));
  }
  EXPECT_FALSE(pool.IsInitialised());
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_EQ(pool.AllocM(10), nullptr);
  EXPECT_EQ(pool.NewArray(2, 2, 2), nullptr);

  ASSERT_TRUE(pool.Init(1000));
  ScopedFault fault(Call::kHeapAlloc, 1, nq::platform::kErrorNotEnoughMemory, true);
  EXPECT_EQ(pool.AllocM(10), nullptr);
  EXPECT_EQ(pool.NewArray(2, 2, 2), nullptr);
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_EQ(Taken(), kNone);
}

TEST_F(VRamMemTest, DestroyFreesEverythingAndInitStartsOver) {
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(1 << 20));
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) blocks.push_back(pool.AllocM(1 + i));
  blocks.push_back(pool.NewArray(4, 4, 4));
  for (void* block : blocks) ASSERT_NE(block, nullptr);
  pool.Destroy();  // the leak checker of the sanitizer build sees what stays behind
  EXPECT_FALSE(pool.IsInitialised());
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_EQ(pool.GetMaximum(), 0u);
  EXPECT_EQ(pool.AllocM(10), nullptr);
  pool.FreeM(blocks[0]);  // a stale address on a destroyed pool: nothing

  ASSERT_TRUE(pool.Init(50));
  ASSERT_NE(pool.AllocM(20), nullptr);
  ASSERT_TRUE(pool.Init(50));  // a second Init drops the first heap's blocks
  EXPECT_EQ(pool.GetUsed(), 0u);
  EXPECT_NE(pool.AllocM(48), nullptr);
}

TEST_F(VRamMemTest, ThreadsSharingOnePoolKeepTheCountsRight) {
  constexpr int kThreads = 8;
  nqVRamMem pool;
  ASSERT_TRUE(pool.Init(0xFFFFFFFFu));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, t] {
      std::vector<std::pair<uint8_t*, uint32_t>> live;
      for (int i = 0; i < 1000; ++i) {
        const uint32_t size = 1 + (i * 13 + t) % 200;
        uint8_t* block = Bytes(pool.AllocM(size));
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(AllBytesAre(block, size, 0));
        std::memset(block, t + 1, size);
        live.emplace_back(block, size);
        if (i % 10 == 0) {
          void** array = pool.NewArray(3, 5, 4);
          ASSERT_NE(array, nullptr);
          static_cast<int32_t*>(array[2])[4] = t;
          pool.FreeM(array);
        }
        if (i % 2 == 1) {
          auto [old, oldSize] = live.front();
          ASSERT_TRUE(AllBytesAre(old, oldSize, static_cast<unsigned char>(t + 1)));
          pool.FreeM(old);
          live.erase(live.begin());
        }
      }
      for (auto& [block, size] : live) pool.FreeM(block);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(pool.GetUsed(), 0u);
}

// A pool's message goes all the way to the log file, as one line (lock order: pool,
// then debug report, then the log's file).
TEST_F(VRomMemTest, MessagesReachTheLogFile) {
  nqVRomMem pool;
  ASSERT_TRUE(pool.Init(10));
  EXPECT_EQ(pool.AllocM(0), nullptr);
  EXPECT_EQ(pool.AllocM(11), nullptr);
  Taken();
  SetDebugReportFilename(nullptr);  // closes the log
  EXPECT_EQ(nqtest::ReadWholeText(dir_.File("pool.log")),
            "Error: nqVRomMem::AllocM(size = 0):This kind condition of mem is invalid!\r\n"
            "Error: nqVRomMem::AllocM(size = 11):Not enough memory avaliable!\n"
            "The free size = 10\r\n");
}

// A pool whose lock cannot be taken throws the lock guard's status out of the
// operation and changes nothing.
TEST_F(VRamMemTest, AFailedLockLeavesBothPoolsUntouched) {
  nqVRamMem heapPool;
  nqVRomMem regionPool;
  ASSERT_TRUE(heapPool.Init(100));
  ASSERT_TRUE(regionPool.Init(100));
  void* block = heapPool.AllocM(8);
  ASSERT_NE(block, nullptr);
  {
    ScopedFault fault(Call::kEnterCriticalSection, 1, nq::platform::kErrorNotEnoughMemory);
    EXPECT_THROW(heapPool.AllocM(8), unsigned long);
  }
  {
    ScopedFault fault(Call::kEnterCriticalSection, 1, nq::platform::kErrorNotEnoughMemory);
    EXPECT_THROW(heapPool.FreeM(block), unsigned long);
  }
  {
    ScopedFault fault(Call::kEnterCriticalSection, 1, nq::platform::kErrorNotEnoughMemory);
    EXPECT_THROW(regionPool.AllocM(8), unsigned long);
  }
  EXPECT_EQ(heapPool.GetUsed(), 8u);
  EXPECT_TRUE(heapPool.GetBlock(block, nullptr));
  EXPECT_EQ(regionPool.GetUsed(), 0u);
}

}  // namespace
