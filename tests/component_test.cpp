// The component conventions: slot counts, the shared reference counting, and the
// interface-ID lookup with its per-interface caches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "component/interfaces.h"
#include "support/test_registry.h"

namespace {

// The number of slots g++ lays out for an interface: derive once more with one extra
// virtual, and read that virtual's index from its pointer-to-member (the Itanium C++
// ABI, which g++ follows on Linux and on mingw, stores 1 + byte offset in the table).
template <class I>
struct SlotProbe : I {
  virtual void Probe() {}
};

template <class I>
int SlotCount() {
  void (SlotProbe<I>::*pmf)() = &SlotProbe<I>::Probe;
  uintptr_t raw;
  static_assert(sizeof(pmf) >= sizeof(raw), "pointer to member holds the offset first");
  std::memcpy(&raw, &pmf, sizeof raw);
  return static_cast<int>((raw - 1) / sizeof(void*));
}

TEST(ComponentTest, SlotCountsMatchThePublishedTables) {
  EXPECT_EQ(SlotCount<IInterface>(), 5);
  EXPECT_EQ(SlotCount<IGraphFile>(), InterfaceTraits<IGraphFile>::kSlots);
  EXPECT_EQ(SlotCount<IICF>(), InterfaceTraits<IICF>::kSlots);
  EXPECT_EQ(SlotCount<IDebugReport>(), InterfaceTraits<IDebugReport>::kSlots);
  EXPECT_EQ(SlotCount<IObjRegistry>(), InterfaceTraits<IObjRegistry>::kSlots);
}

using nqtest::TestRegistry;

class Counted final : public nqRefCounted<Counted, IObjRegistry> {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() { ++*destroyed_; }
  void RemoveAll() override {}
  int32_t AddObject(const char*, IInterface*) override { return 1; }
  IInterface* FindByInterface(InterfaceId, int32_t) override { return nullptr; }
  IInterface* FindByName(const char*) override { return nullptr; }

 private:
  int* destroyed_;
};

class ComponentLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInterfaceIdCaches();
    g_registry = &host_;
  }
  void TearDown() override {
    g_registry = nullptr;
    ResetInterfaceIdCaches();
  }
  TestRegistry host_;
};

TEST_F(ComponentLookupTest, ReferenceCountingAndQueryInterface) {
  host_.answers["IObjRegistry"] = 77;
  int destroyed = 0;
  Counted* obj = new Counted(&destroyed);
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(obj->GetVersion(), 1);
  EXPECT_EQ(obj->AddRef(), 2);

  EXPECT_EQ(obj->QueryInterface(77, 1), obj);
  EXPECT_EQ(obj->GetRefCount(), 3);
  EXPECT_EQ(obj->QueryInterface(77, 2), nullptr);
  EXPECT_EQ(obj->QueryInterface(78, 1), nullptr);
  EXPECT_EQ(obj->GetRefCount(), 3);

  EXPECT_EQ(obj->Release(), 2);
  EXPECT_EQ(obj->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ComponentLookupTest, AnswersAreCachedPerInterfaceButMinusOneIsAskedAgain) {
  host_.answers["IGraphFile"] = 5;
  EXPECT_EQ(InterfaceIdOf<IGraphFile>(), 5);
  EXPECT_EQ(InterfaceIdOf<IGraphFile>(), 5);
  EXPECT_EQ(host_.askedByName["IGraphFile"], 1);

  EXPECT_EQ(InterfaceIdOf<IDebugReport>(), kNoInterfaceId);
  EXPECT_EQ(InterfaceIdOf<IDebugReport>(), kNoInterfaceId);
  EXPECT_EQ(host_.askedByName["IDebugReport"], 2);

  // A second registry does not reset what is cached.
  TestRegistry other;
  other.answers["IGraphFile"] = 9;
  g_registry = &other;
  EXPECT_EQ(InterfaceIdOf<IGraphFile>(), 5);
  EXPECT_EQ(other.askedByName.count("IGraphFile"), 0u);
  g_registry = &host_;
}

TEST_F(ComponentLookupTest, NullRegistryGivesMinusOneAndCallsNothing) {
  g_registry = nullptr;
  EXPECT_EQ(InterfaceIdOf<IICF>(), kNoInterfaceId);
  EXPECT_EQ(host_.asked, 0);
  g_registry = &host_;
  host_.answers["IICF"] = 3;
  EXPECT_EQ(InterfaceIdOf<IICF>(), 3);
}

// -1 names no interface: while the lookup answers -1 (no registry yet, or a registry
// that knows no such name), no ID matches, -1 included, and the count stays as it was.
TEST_F(ComponentLookupTest, MinusOneNeverMatches) {
  int destroyed = 0;
  Counted* obj = new Counted(&destroyed);
  for (IICF* registry : {static_cast<IICF*>(nullptr), static_cast<IICF*>(&host_)}) {
    g_registry = registry;
    EXPECT_EQ(obj->QueryInterface(kNoInterfaceId, 1), nullptr);
    EXPECT_EQ(obj->QueryInterface(0, 1), nullptr);
    EXPECT_EQ(obj->GetRefCount(), 1);
  }
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

// Threads that all need the IDs first at once: the registry is never asked by two
// threads at the same time, a name it answers is asked once, and every thread gets the
// answer. A name answered -1 is asked again at each lookup, still one at a time.
TEST_F(ComponentLookupTest, ConcurrentFirstLookupsAskOnceAndOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> asked[4] = {};
  const char* const names[4] = {"IGraphFile", "IICF", "IDebugReport", "IObjRegistry"};
  TestRegistry registry([&](const std::string& name) -> InterfaceId {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::yield();  // give another thread the chance to come in
    InterfaceId answer = kNoInterfaceId;
    for (int i = 0; i < 4; ++i) {
      if (name == names[i]) {
        asked[i].fetch_add(1);
        answer = i == 3 ? kNoInterfaceId : 100 + i;
      }
    }
    inside.fetch_sub(1);
    return answer;
  });
  g_registry = &registry;
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        if (InterfaceIdOf<IGraphFile>() != 100) wrong.fetch_add(1);
        if (InterfaceIdOf<IICF>() != 101) wrong.fetch_add(1);
        if (InterfaceIdOf<IDebugReport>() != 102) wrong.fetch_add(1);
        if (InterfaceIdOf<IObjRegistry>() != kNoInterfaceId) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(asked[0].load(), 1);
  EXPECT_EQ(asked[1].load(), 1);
  EXPECT_EQ(asked[2].load(), 1);
  EXPECT_EQ(asked[3].load(), kThreads * kRounds);
}

}  // namespace
