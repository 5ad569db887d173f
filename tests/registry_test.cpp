// The library's registry: interface IDs by hash, class records and instances, named
// objects, the process singleton, and what happens when memory runs out.
#include "component/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/fault.h"

namespace {

namespace pf = nq::platform;

// The registry's memory comes through the platform's allocation seam: counting from now,
// the nth allocation (1 = the very next one) fails; with `sticky`, every later one too.
void FailAllocations(int nth, bool sticky = false) {
  pf::InjectFault(pf::Call::kAlloc, nth, pf::kErrorNotEnoughMemory, sticky);
}

// Objects of two interfaces that log their destruction.
std::vector<std::string>* g_destroyed = nullptr;

class Picture final : public nqRefCounted<Picture, IGraphFile> {
 public:
  explicit Picture(std::string tag) : tag_(std::move(tag)) {}
  ~Picture() {
    if (g_destroyed != nullptr) g_destroyed->push_back(tag_);
  }
  void SetRootDirectory(const char*) override {}
  int32_t Load(const char*, int32_t) override { return 0; }
  int32_t GetImage(SurfaceDesc*, int32_t*, int32_t*) override { return 0; }
  int32_t GetAlpha(SurfaceDesc*, int32_t*, int32_t*) override { return 0; }
  void Close() override {}

 private:
  std::string tag_;
};

class Shelf final : public nqRefCounted<Shelf, IObjRegistry> {
 public:
  explicit Shelf(std::string tag) : tag_(std::move(tag)) {}
  ~Shelf() {
    if (g_destroyed != nullptr) g_destroyed->push_back(tag_);
  }
  void RemoveAll() override {}
  int32_t AddObject(const char*, IInterface*) override { return 1; }
  IInterface* FindByInterface(InterfaceId, int32_t) override { return nullptr; }
  IInterface* FindByName(const char*) override { return nullptr; }

 private:
  std::string tag_;
};

int g_factoryCalls = 0;
IInterface* MakePicture(void* arg) {
  ++g_factoryCalls;
  EXPECT_EQ(arg, nullptr);
  return new Picture("made");
}
IInterface* MakeShelf(void*) {
  ++g_factoryCalls;
  return new Shelf("made shelf");
}
IInterface* MakeNothing(void*) {
  ++g_factoryCalls;
  return nullptr;
}

// Each test starts with no registry, empty caches and no armed allocation failure,
// and leaves the same behind.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_registry = nullptr;
    ResetInterfaceIdCaches();
    pf::ClearFaults();
    g_destroyed = &destroyed_;
    g_factoryCalls = 0;
  }
  void TearDown() override {
    pf::ClearFaults();
    if (g_registry != nullptr && g_registry == live_) live_->Release();
    EXPECT_EQ(g_registry, nullptr);
    g_registry = nullptr;
    ResetInterfaceIdCaches();
    g_destroyed = nullptr;
  }
  // GetRegistry, remembered so that TearDown can release a registry a failed test left.
  nqRegistry* Registry() {
    live_ = GetRegistry();
    return live_;
  }
  void ReleaseRegistry(nqRegistry* r) {
    EXPECT_EQ(r->Release(), 0);
    live_ = nullptr;
  }

  std::vector<std::string> destroyed_;
  nqRegistry* live_ = nullptr;
};

TEST(HashInterfaceNameTest, WorkedValues) {
  EXPECT_EQ(static_cast<uint32_t>(HashInterfaceName("IGraphFile")), 0x8225B677u);
  EXPECT_EQ(static_cast<uint32_t>(HashInterfaceName("IICF")), 0x9267F82Bu);
  EXPECT_EQ(HashInterfaceName(""), 0x12345678);
  EXPECT_EQ(HashInterfaceName(nullptr), -1);
  // Bytes above 0x7F count as negative values.
  EXPECT_EQ(static_cast<uint32_t>(HashInterfaceName("\xFF")), 0x923456B4u);
  EXPECT_EQ(static_cast<uint32_t>(HashInterfaceName("\xE9t\xE9")), 0x9237DD37u);
  EXPECT_EQ(static_cast<uint32_t>(HashInterfaceName("IDebugReport")), 0x8DBA571Au);
  EXPECT_EQ(static_cast<uint32_t>(HashInterfaceName("IObjRegistry")), 0x58EDEE3Eu);
}

TEST_F(RegistryTest, GetInterfaceIdIsTheHashAndKeepsOneEntryPerName) {
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->InterfaceNameCount(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<uint32_t>(r->GetInterfaceId("IGraphFile")), 0x8225B677u);
  }
  EXPECT_EQ(r->InterfaceNameCount(), 1);
  EXPECT_EQ(r->GetInterfaceId(""), 0x12345678);
  EXPECT_EQ(r->GetInterfaceId("igraphfile"), HashInterfaceName("igraphfile"));  // case counts
  EXPECT_EQ(r->InterfaceNameCount(), 3);
  // The name is copied: a caller's buffer may change afterwards.
  char buffer[] = "IDebugReport";
  EXPECT_EQ(r->GetInterfaceId(buffer), HashInterfaceName("IDebugReport"));
  buffer[0] = 'X';
  EXPECT_EQ(r->GetInterfaceId("IDebugReport"), HashInterfaceName("IDebugReport"));
  EXPECT_EQ(r->InterfaceNameCount(), 4);
  EXPECT_EQ(r->GetInterfaceId(nullptr), -1);
  EXPECT_EQ(r->InterfaceNameCount(), 4);
  ReleaseRegistry(r);
}

TEST_F(RegistryTest, SingletonLifecycle) {
  int hostPlaceholder = 0;  // stands for a host registry: only the pointer is compared
  g_registry = reinterpret_cast<IICF*>(&hostPlaceholder);
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g_registry, r);  // replaces the host registry
  EXPECT_EQ(GetRegistry(), r);
  EXPECT_EQ(r->GetRefCount(), 1);  // GetRegistry adds no reference
  ASSERT_NE(r->ObjectRegistry(), nullptr);

  // The registry answers for IICF only, in version 1; the lookup asks the registry
  // itself through g_registry.
  EXPECT_EQ(r->QueryInterface(HashInterfaceName("IICF"), 1), r);
  EXPECT_EQ(r->GetRefCount(), 2);
  EXPECT_EQ(r->QueryInterface(HashInterfaceName("IICF"), 2), nullptr);
  EXPECT_EQ(r->QueryInterface(HashInterfaceName("IObjRegistry"), 1), nullptr);
  EXPECT_EQ(r->Release(), 1);
  nqObjRegistry* objects = r->ObjectRegistry();
  EXPECT_EQ(objects->QueryInterface(HashInterfaceName("IObjRegistry"), 1), objects);
  EXPECT_EQ(objects->Release(), 1);

  r->GetInterfaceId("IGraphFile");
  Picture* kept = new Picture("kept");
  EXPECT_EQ(r->RegisterObject(kept, "kept"), 1);
  EXPECT_EQ(kept->Release(), 1);  // the registry's reference remains

  // The last Release destroys the registry, its objects, and clears g_registry.
  ReleaseRegistry(r);
  EXPECT_EQ(g_registry, nullptr);
  EXPECT_EQ(destroyed_, std::vector<std::string>{"kept"});

  nqRegistry* again = Registry();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(g_registry, again);
  EXPECT_EQ(again->InterfaceNameCount(), 0);
  EXPECT_EQ(again->GetObject("kept"), nullptr);
  ReleaseRegistry(again);
}

TEST_F(RegistryTest, RegisterClassReplacesAndMovesToTheEnd) {
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  const ClassInfo picture{"picture", "first", MakePicture};
  const ClassInfo shelf{"shelf", "shelves", MakeShelf};
  char sameId[] = "picture";  // equal text, different pointer
  const ClassInfo pictureAgain{sameId, "second", MakeShelf};
  EXPECT_EQ(r->RegisterClass(&picture), 1);
  EXPECT_EQ(r->RegisterClass(&shelf), 2);
  EXPECT_EQ(r->RegisterClass(&pictureAgain), 2);
  EXPECT_EQ(r->ClassCount(), 2);
  // "picture" now creates through the second record's factory.
  EXPECT_EQ(r->CreateInstance("picture", "IGraphFile", 1), nullptr);
  IInterface* made = r->CreateInstance("picture", "IObjRegistry", 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Release(), 0);
  const ClassInfo noId{nullptr, "x", MakePicture};
  EXPECT_EQ(r->RegisterClass(nullptr), -1);
  EXPECT_EQ(r->RegisterClass(&noId), -1);
  EXPECT_EQ(r->ClassCount(), 2);
  ReleaseRegistry(r);
}

TEST_F(RegistryTest, CreateInstance) {
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  const ClassInfo picture{"picture", "pictures", MakePicture};
  const ClassInfo nothing{"nothing", "no memory", MakeNothing};
  r->RegisterClass(&picture);
  r->RegisterClass(&nothing);

  IInterface* made = r->CreateInstance("picture", "IGraphFile", 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRefCount(), 1);
  EXPECT_EQ(made->Release(), 0);
  EXPECT_EQ(destroyed_.size(), 1u);

  struct Case {
    const char* classId;
    const char* interfaceName;
    int32_t version;
    int factoryCalls;
    size_t destroyed;
  } const cases[] = {
      {"picture", "IGraphFile", 2, 1, 1},    // wrong version: created and destroyed
      {"picture", "IDebugReport", 1, 1, 1},  // foreign interface
      {"Picture", "IGraphFile", 1, 0, 0},    // class IDs are case-sensitive
      {"absent", "IGraphFile", 1, 0, 0},
      {"nothing", "IGraphFile", 1, 1, 0},  // the factory returns null
      {nullptr, "IGraphFile", 1, 0, 0},
      {"picture", nullptr, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.classId ? c.classId : "(null)") + " / " +
                 (c.interfaceName ? c.interfaceName : "(null)"));
    g_factoryCalls = 0;
    destroyed_.clear();
    EXPECT_EQ(r->CreateInstance(c.classId, c.interfaceName, c.version), nullptr);
    EXPECT_EQ(g_factoryCalls, c.factoryCalls);
    EXPECT_EQ(destroyed_.size(), c.destroyed);
  }
  ReleaseRegistry(r);
}

TEST_F(RegistryTest, RegisteredObjects) {
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  Picture* first = new Picture("first");
  Picture* second = new Picture("second");
  Shelf* shelf = new Shelf("shelf");
  Picture* third = new Picture("third");

  EXPECT_EQ(r->RegisterObject(shelf, "shelf"), 1);
  EXPECT_EQ(r->RegisterObject(first, "name"), 1);
  EXPECT_EQ(first->GetRefCount(), 2);
  EXPECT_EQ(r->RegisterObject(second, "name"), 1);  // name taken: nothing changes
  EXPECT_EQ(second->GetRefCount(), 1);
  EXPECT_EQ(r->RegisterObject(third, "third"), 1);
  EXPECT_EQ(r->ObjectRegistry()->Count(), 3);

  // Refused: a null object or name.
  EXPECT_EQ(r->RegisterObject(nullptr, "null"), 0);
  EXPECT_EQ(r->RegisterObject(second, nullptr), 0);
  EXPECT_EQ(second->GetRefCount(), 1);
  EXPECT_EQ(r->ObjectRegistry()->Count(), 3);

  IInterface* got = r->GetObject("name");
  EXPECT_EQ(got, first);
  EXPECT_EQ(first->GetRefCount(), 3);
  first->Release();
  EXPECT_EQ(r->GetObject("NAME"), nullptr);
  EXPECT_EQ(r->GetObject(nullptr), nullptr);

  // QueryObject: the first registered object that answers, one reference added.
  IInterface* picture = r->QueryObject(HashInterfaceName("IGraphFile"), 1);
  EXPECT_EQ(picture, first);
  EXPECT_EQ(first->GetRefCount(), 3);
  EXPECT_EQ(third->GetRefCount(), 2);
  first->Release();
  EXPECT_EQ(r->QueryObject(HashInterfaceName("IObjRegistry"), 1), shelf);
  EXPECT_EQ(shelf->Release(), 2);
  EXPECT_EQ(r->QueryObject(HashInterfaceName("IGraphFile"), 2), nullptr);
  EXPECT_EQ(r->QueryObject(HashInterfaceName("IDebugReport"), 1), nullptr);
  EXPECT_EQ(first->GetRefCount(), 2);

  first->Release();
  third->Release();
  shelf->Release();
  EXPECT_TRUE(destroyed_.empty());
  ReleaseRegistry(r);  // releases the stored objects in order of registration
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"shelf", "first", "third"}));
  EXPECT_EQ(second->Release(), 0);
}

TEST_F(RegistryTest, ObjectRegistryTakesOverReferences) {
  nqObjRegistry* objects = nqObjRegistry::Create();
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->GetRefCount(), 1);
  Picture* a = new Picture("a");
  Picture* b = new Picture("b");
  Shelf* c = new Shelf("c");
  EXPECT_EQ(objects->AddObject("a", a), 1);
  EXPECT_EQ(a->GetRefCount(), 1);            // taken over, not added
  EXPECT_EQ(objects->AddObject("a", b), 1);  // name taken: b stays the caller's
  EXPECT_EQ(objects->AddObject("c", c), 1);
  EXPECT_EQ(objects->AddObject(nullptr, b), 0);
  EXPECT_EQ(objects->AddObject("null", nullptr), 0);
  EXPECT_EQ(objects->Count(), 2);

  Registry();  // gives the lookups a registry to ask
  EXPECT_EQ(objects->FindByInterface(HashInterfaceName("IObjRegistry"), 1), c);
  EXPECT_EQ(c->GetRefCount(), 1);  // no reference added
  EXPECT_EQ(objects->FindByInterface(HashInterfaceName("IObjRegistry"), 2), nullptr);
  EXPECT_EQ(objects->FindByName("a"), a);
  EXPECT_EQ(objects->FindByName("b"), nullptr);
  EXPECT_EQ(objects->FindByName(nullptr), nullptr);
  ReleaseRegistry(live_);

  objects->RemoveAll();
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(objects->Count(), 0);
  EXPECT_EQ(objects->FindByName("a"), nullptr);
  EXPECT_EQ(objects->AddObject("a", b), 1);  // usable again
  EXPECT_EQ(objects->Release(), 0);
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"a", "c", "b"}));
}

// An object whose destruction looks itself up in the registry that releases it.
class Lookback final : public nqRefCounted<Lookback, IGraphFile> {
 public:
  Lookback(nqObjRegistry* owner, IInterface** seen) : owner_(owner), seen_(seen) {}
  ~Lookback() { *seen_ = owner_->FindByName("self"); }
  void SetRootDirectory(const char*) override {}
  int32_t Load(const char*, int32_t) override { return 0; }
  int32_t GetImage(SurfaceDesc*, int32_t*, int32_t*) override { return 0; }
  int32_t GetAlpha(SurfaceDesc*, int32_t*, int32_t*) override { return 0; }
  void Close() override {}

 private:
  nqObjRegistry* owner_;
  IInterface** seen_;
};

TEST_F(RegistryTest, RemoveAllForgetsEntriesBeforeReleasing) {
  nqObjRegistry* objects = nqObjRegistry::Create();
  ASSERT_NE(objects, nullptr);
  IInterface* seen = reinterpret_cast<IInterface*>(&seen);
  objects->AddObject("self", new Lookback(objects, &seen));
  objects->RemoveAll();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(objects->Release(), 0);
}

TEST_F(RegistryTest, NoMemoryForTheRegistry) {
  FailAllocations(1);
  EXPECT_EQ(GetRegistry(), nullptr);
  EXPECT_EQ(g_registry, nullptr);
  nqRegistry* r = Registry();  // the next call tries again
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g_registry, r);
  ReleaseRegistry(r);
}

TEST_F(RegistryTest, NoMemoryForTheObjectRegistry) {
  FailAllocations(2);  // the registry itself, then its object registry
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ObjectRegistry(), nullptr);
  Picture* p = new Picture("p");
  EXPECT_EQ(r->RegisterObject(p, "p"), 0);
  EXPECT_EQ(p->GetRefCount(), 1);
  EXPECT_EQ(r->GetObject("p"), nullptr);
  EXPECT_EQ(r->QueryObject(HashInterfaceName("IGraphFile"), 1), nullptr);
  // The rest of the registry works.
  const ClassInfo picture{"picture", "pictures", MakePicture};
  EXPECT_EQ(r->RegisterClass(&picture), 1);
  IInterface* made = r->CreateInstance("picture", "IGraphFile", 1);
  ASSERT_NE(made, nullptr);
  made->Release();
  ReleaseRegistry(r);
  EXPECT_EQ(p->Release(), 0);
}

TEST_F(RegistryTest, NoMemoryForTableEntries) {
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  const ClassInfo first{"first", "", MakePicture};
  const ClassInfo second{"first", "", MakeShelf};
  EXPECT_EQ(r->RegisterClass(&first), 1);
  Picture* a = new Picture("a");
  EXPECT_EQ(r->RegisterObject(a, "a"), 1);
  // Fill each table to its first capacity so that the next entry must grow it.
  for (const char* name : {"n1", "n2", "n3", "n4"}) r->GetInterfaceId(name);
  const ClassInfo others[] = {
      {"c2", "", MakePicture}, {"c3", "", MakePicture}, {"c4", "", MakePicture}};
  for (const ClassInfo& c : others) r->RegisterClass(&c);
  Picture* more[3];
  const char* names[] = {"b", "c", "d"};
  for (int i = 0; i < 3; ++i) {
    more[i] = new Picture(names[i]);
    r->RegisterObject(more[i], names[i]);
    more[i]->Release();
  }
  ASSERT_EQ(r->InterfaceNameCount(), 4);
  ASSERT_EQ(r->ClassCount(), 4);
  ASSERT_EQ(r->ObjectRegistry()->Count(), 4);

  FailAllocations(1, /*sticky=*/true);
  EXPECT_EQ(r->GetInterfaceId("n5"), HashInterfaceName("n5"));  // answered, not stored
  EXPECT_EQ(r->InterfaceNameCount(), 4);
  EXPECT_EQ(r->RegisterClass(&second), -1);  // the old record stays
  EXPECT_EQ(r->ClassCount(), 4);
  IInterface* made = r->CreateInstance("first", "IGraphFile", 1);
  ASSERT_NE(made, nullptr);
  made->Release();
  Picture* e = new Picture("e");
  EXPECT_EQ(r->RegisterObject(e, "e"), 0);
  EXPECT_EQ(e->GetRefCount(), 1);
  EXPECT_EQ(r->GetObject("e"), nullptr);
  EXPECT_EQ(r->ObjectRegistry()->AddObject("e", e), 0);  // the caller keeps e
  EXPECT_EQ(e->GetRefCount(), 1);
  pf::ClearFaults();

  EXPECT_EQ(r->GetInterfaceId("n5"), HashInterfaceName("n5"));
  EXPECT_EQ(r->InterfaceNameCount(), 5);
  EXPECT_EQ(r->RegisterObject(e, "e"), 1);
  e->Release();
  a->Release();
  ReleaseRegistry(r);
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"made", "a", "b", "c", "d", "e"}));
}

// Threads that ask for the process's registry first at the same moment get one and the
// same registry, and it is the one that interface-ID lookups use.
TEST_F(RegistryTest, FirstCallsFromManyThreadsMakeOneRegistry) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<nqRegistry*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[t] = GetRegistry();
    });
  }
  for (std::thread& t : threads) t.join();
  nqRegistry* r = Registry();
  ASSERT_NE(r, nullptr);
  for (nqRegistry* s : seen) EXPECT_EQ(s, r);
  EXPECT_EQ(g_registry, r);
  EXPECT_EQ(r->GetRefCount(), 1);
  ReleaseRegistry(r);
}

}  // namespace
