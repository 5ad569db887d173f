// The platform's private heaps and virtual memory, as the memory pools use them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/memory.h"

namespace {

using namespace nq::platform;

// Exercises private heaps and page-level virtual memory from the caller's side: what a fresh block
// or page contains, which arguments are refused, and what survives beside memory that was given
// back. The heap and region tests create their own memory and release it at the end, so they share
// none of it. Failure paths are driven by ScopedFault, whose enclosing braces limit the armed
// error to the calls inside them. The reason for a failure is then read from the thread error.
bool AllBytesAre(const unsigned char* p, size_t n, unsigned char value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

TEST(PlatformMemoryTest, PageSizeIsAPowerOfTwo) {
  const size_t page = PageSize();
  EXPECT_GE(page, 4096u);
  // Subtracting one flips the lowest set bit and the zeros below it, so only a single-bit value
  // gives 0: 4096 & 4095 is 0, but 6144 & 6143 is 4096. Zero would pass too, which the check above
  // rules out.
  EXPECT_EQ(page & (page - 1), 0u);
}

TEST(PlatformMemoryTest, HeapBlocksAreZeroFilledAlignedAndDistinct) {
  HeapHandle heap = PrivateHeapCreate(0xFFFF);
  ASSERT_NE(heap, nullptr);
  std::set<void*> seen;
  // Size 0 comes twice because even empty blocks must be non-null and have addresses of their own.
  for (size_t size : {size_t{0}, size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{100000}}) {
    auto* block = static_cast<unsigned char*>(PrivateHeapAlloc(heap, size, true));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(double), 0u);
    EXPECT_TRUE(AllBytesAre(block, size, 0)) << size;
    // Dirties the block while it stays allocated, so a later block overlapping it would fail its
    // zero check.
    std::memset(block, 0xA5, size);
    EXPECT_TRUE(seen.insert(block).second) << "block handed out twice";
  }
  // Free half of the blocks one by one; destroying the heap frees the rest (the leak
  // checker of the sanitizer build sees any block that stays behind).
  int n = 0;
  for (void* block : seen) {
    if (n++ % 2 == 0) {
      EXPECT_TRUE(PrivateHeapFree(heap, block));
    }
  }
  EXPECT_TRUE(PrivateHeapDestroy(heap));
}

TEST(PlatformMemoryTest, HeapRefusesNullArguments) {
  EXPECT_EQ(PrivateHeapAlloc(nullptr, 16, true), nullptr);
  EXPECT_FALSE(PrivateHeapDestroy(nullptr));
  HeapHandle heap = PrivateHeapCreate(0);
  ASSERT_NE(heap, nullptr);
  // Clears any earlier error, so the code read below must come from the refused free.
  SetThreadError(0);
  EXPECT_FALSE(PrivateHeapFree(heap, nullptr));
  EXPECT_EQ(GetThreadError(), kErrorInvalidParameter);
  EXPECT_TRUE(PrivateHeapDestroy(heap));
}

TEST(PlatformMemoryTest, HeapSerialisesCallsFromSeveralThreads) {
  HeapHandle heap = PrivateHeapCreate(0xFFFF);
  ASSERT_NE(heap, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([heap, t] {
      std::vector<unsigned char*> live;
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 1 to 300, so block[0] always exists; i = 10 and t = 3 give 1 + 373 % 300
        // = 74.
        const size_t size = 1 + (i * 37 + t) % 300;
        auto* block = static_cast<unsigned char*>(PrivateHeapAlloc(heap, size, i % 2 == 0));
        // A failed ASSERT returns from this lambda only; the other threads carry on and are still
        // joined.
        ASSERT_NE(block, nullptr);
        block[0] = static_cast<unsigned char>(t);
        live.push_back(block);
        // Frees the oldest block on 667 of the 2000 rounds, leaving 1333 per thread. Its tag must
        // still be t: a block also handed to another thread could carry that thread's number.
        if (i % 3 == 0) {
          ASSERT_EQ(live.front()[0], t);
          ASSERT_TRUE(PrivateHeapFree(heap, live.front()));
          live.erase(live.begin());
        }
      }
      // Every thread leaves blocks behind for the destroy.
    });
  }
  // The heap may be destroyed only after every thread has stopped using it.
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(PrivateHeapDestroy(heap));
}

TEST(PlatformMemoryTest, HeapFaultsFailTheCallWithTheArmedError) {
  {
    ScopedFault fault(Call::kHeapCreate, 1, kErrorNotEnoughMemory);
    SetThreadError(0);
    EXPECT_EQ(PrivateHeapCreate(0xFFFF), nullptr);
    EXPECT_EQ(GetThreadError(), kErrorNotEnoughMemory);
  }
  HeapHandle heap = PrivateHeapCreate(0xFFFF);
  ASSERT_NE(heap, nullptr);
  {
    // Counting starts when the fault is armed, so the first allocation passes and the second
    // fails.
    ScopedFault fault(Call::kHeapAlloc, 2, kErrorNotEnoughMemory);
    void* first = PrivateHeapAlloc(heap, 8, true);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(PrivateHeapAlloc(heap, 8, true), nullptr);
    EXPECT_NE(PrivateHeapAlloc(heap, 8, true), nullptr);  // only the second call failed
  }
  EXPECT_TRUE(PrivateHeapDestroy(heap));
}

TEST(PlatformMemoryTest, DecommittedPagesComeBackZeroAndNeighboursKeepTheirData) {
  const size_t page = PageSize();
  auto* base = static_cast<unsigned char*>(VirtualReserveCommit(4 * page));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % page, 0u);
  EXPECT_TRUE(AllBytesAre(base, 4 * page, 0));
  std::memset(base, 0x5A, 4 * page);

  // Gives up the middle two of four pages; pages 0 and 3 stay committed with their 0x5A bytes.
  ASSERT_TRUE(VirtualDecommit(base + page, 2 * page));
  // Committing an overlapping range again: the pages that stayed keep their bytes.
  ASSERT_TRUE(VirtualCommit(base + page - 10, 2 * page + 20));
  // With 4096-byte pages the commit covered offsets 4086 up to 12298, reaching ten bytes into each
  // outer page. Those must keep 0x5A, while the two middle pages return as zeros.
  EXPECT_TRUE(AllBytesAre(base, page, 0x5A));
  EXPECT_TRUE(AllBytesAre(base + page, 2 * page, 0));
  EXPECT_TRUE(AllBytesAre(base + 3 * page, page, 0x5A));

  // An unaligned range decommits every page it touches, as Windows does.
  ASSERT_TRUE(VirtualDecommit(base + 3 * page + 1, 1));
  // The page must be committed again before it can be read; zeros then show that a one-byte
  // decommit dropped all of it.
  ASSERT_TRUE(VirtualCommit(base + 3 * page, page));
  EXPECT_TRUE(AllBytesAre(base + 3 * page, page, 0));
  EXPECT_TRUE(VirtualRelease(base, 4 * page));
}

TEST(PlatformMemoryTest, VirtualMemoryRefusesEmptyRangesAndHonoursFaults) {
  SetThreadError(0);
  EXPECT_EQ(VirtualReserveCommit(0), nullptr);
  EXPECT_EQ(GetThreadError(), kErrorInvalidParameter);

  const size_t page = PageSize();
  void* base = VirtualReserveCommit(page);
  ASSERT_NE(base, nullptr);
  // A size of 0 must not decommit anything (Windows would take the whole region).
  EXPECT_FALSE(VirtualDecommit(base, 0));
  EXPECT_FALSE(VirtualCommit(base, 0));
  // Would crash if the zero-size decommit had taken the page; the 1 is also the marker checked at
  // the end.
  static_cast<unsigned char*>(base)[0] = 1;  // still committed
  {
    // The last argument keeps the fault armed after it fires, so the reserve and the later commit
    // both fail.
    ScopedFault fault(Call::kVirtualAlloc, 1, kErrorNotEnoughMemory, true);
    EXPECT_EQ(VirtualReserveCommit(page), nullptr);
    EXPECT_EQ(GetThreadError(), kErrorNotEnoughMemory);
    EXPECT_FALSE(VirtualCommit(base, page));
  }
  {
    ScopedFault fault(Call::kVirtualFree, 1, kErrorInvalidParameter);
    EXPECT_FALSE(VirtualDecommit(base, page));
  }
  EXPECT_EQ(static_cast<unsigned char*>(base)[0], 1);  // the failed decommit left it
  EXPECT_TRUE(VirtualRelease(base, page));
}

}  // namespace
