// The C heap through the fault seam, zlib's allocator pair, and the seam's own counting
// when several threads allocate at once.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/alloc.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace {

using namespace nq::platform;

class PlatformAllocTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearFaults(); }
};

// Each entry takes a block of 16 bytes its own way; every one is one call of kAlloc.
struct Entry {
  const char* name;
  std::function<void*()> take;
};
const Entry kEntries[] = {
    {"Allocate", [] { return Allocate(16); }},
    {"AllocateZeroed", [] { return AllocateZeroed(4, 4); }},
    {"Reallocate", [] { return Reallocate(nullptr, 16); }},
    {"ZlibAlloc", [] { return ZlibAlloc(nullptr, 2, 8); }},
};

TEST_F(PlatformAllocTest, TheNthCallFailsWithTheArmedError) {
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    InjectFault(Call::kAlloc, 2, kErrorOutOfMemory);
    void* first = e.take();
    EXPECT_NE(first, nullptr);
    SetThreadError(0);
    EXPECT_EQ(e.take(), nullptr);
    EXPECT_EQ(GetThreadError(), kErrorOutOfMemory);
    void* third = e.take();  // not sticky: the seam lets the next one through
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(FaultCallsSeen(Call::kAlloc), 3);
    Free(first);
    Free(third);

    InjectFault(Call::kAlloc, 1, kErrorNotEnoughMemory, /*sticky=*/true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.take(), nullptr);
    ClearFaults();
    void* after = e.take();
    EXPECT_NE(after, nullptr);
    Free(after);
  }
}

TEST_F(PlatformAllocTest, BlocksAreUsableZeroedWhereAskedAndNeverNullForSizeZero) {
  auto* zeroed = static_cast<unsigned char*>(AllocateZeroed(1000, 3));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  Free(zeroed);
  void* a = Allocate(0);
  void* b = Allocate(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(a, b);
  Free(a);
  Free(b);
  Free(nullptr);
}

TEST_F(PlatformAllocTest, ProductsThatDoNotFitAreRefused) {
  SetThreadError(0);
  EXPECT_EQ(AllocateZeroed(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(GetThreadError(), kErrorNotEnoughMemory);
  if (sizeof(size_t) == 4) {  // 32-bit builds: items × size passes the address space
    EXPECT_EQ(ZlibAlloc(nullptr, 0x10000, 0x10001), nullptr);
  }
}

TEST_F(PlatformAllocTest, AFailedReallocateKeepsTheBlock) {
  auto* block = static_cast<char*>(Allocate(8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "kept 7!", 8);
  InjectFault(Call::kAlloc, 1, kErrorNotEnoughMemory);
  EXPECT_EQ(Reallocate(block, 1 << 20), nullptr);
  EXPECT_STREQ(block, "kept 7!");
  char* grown = static_cast<char*>(Reallocate(block, 1 << 20));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "kept 7!");
  Free(grown);
}

// zlib with the pair plugged in: a refused allocation is zlib's Z_MEM_ERROR, and with
// memory the stream works and every block it took goes back (the sanitizer build's leak
// check sees one that does not).
TEST_F(PlatformAllocTest, ZlibStreamsAllocateThroughTheSeam) {
  auto init = [](z_stream* s) {
    *s = z_stream{};
    s->zalloc = ZlibAlloc;
    s->zfree = ZlibFree;
    return deflateInit(s, Z_DEFAULT_COMPRESSION);
  };
  z_stream refused;
  InjectFault(Call::kAlloc, 1, kErrorNotEnoughMemory, /*sticky=*/true);
  EXPECT_EQ(init(&refused), Z_MEM_ERROR);
  ClearFaults();

  std::vector<unsigned char> input(100000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * i >> 7);
  std::vector<unsigned char> packed(compressBound(static_cast<uLong>(input.size())));
  z_stream d;
  InjectFault(Call::kAlloc, 1000000, 0);  // only counts
  ASSERT_EQ(init(&d), Z_OK);
  EXPECT_GT(FaultCallsSeen(Call::kAlloc), 0);
  d.next_in = input.data();
  d.avail_in = static_cast<uInt>(input.size());
  d.next_out = packed.data();
  d.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
  const size_t packedSize = d.total_out;
  EXPECT_EQ(deflateEnd(&d), Z_OK);

  std::vector<unsigned char> output(input.size());
  z_stream in = {};
  in.zalloc = ZlibAlloc;
  in.zfree = ZlibFree;
  ASSERT_EQ(inflateInit(&in), Z_OK);
  in.next_in = packed.data();
  in.avail_in = static_cast<uInt>(packedSize);
  in.next_out = output.data();
  in.avail_out = static_cast<uInt>(output.size());
  EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(inflateEnd(&in), Z_OK);
  EXPECT_EQ(output, input);
}

// The seam counts calls from every thread: with several threads allocating at once each
// call is counted exactly once, and a fault armed for the nth call fails exactly one.
TEST_F(PlatformAllocTest, CountingIsExactAcrossThreads) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 2000;
  constexpr int kNth = 5000;
  InjectFault(Call::kAlloc, kNth, kErrorNotEnoughMemory);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&refused] {
      for (int i = 0; i < kCalls; ++i) {
        void* block = Allocate(32);
        if (block == nullptr) {
          refused.fetch_add(1);
          EXPECT_EQ(GetThreadError(), kErrorNotEnoughMemory);
        }
        Free(block);
      }
    });
  }
  // Arming and clearing other entries meanwhile touches nothing of kAlloc's count.
  for (int i = 0; i < 200; ++i) {
    InjectFault(Call::kHeapAlloc, 1, kErrorNotEnoughMemory);
    InjectFault(Call::kReadFile, 3, kErrorNotEnoughMemory, true);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(FaultCallsSeen(Call::kAlloc), kThreads * kCalls);
}

}  // namespace
