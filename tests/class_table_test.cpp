// The class table and class-ID table behind the module's discovery exports.
#include "component/class_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "image/graph_file.h"

namespace {

using namespace nq::component;

class NoRegistry final : public nqRefCounted<NoRegistry, IICF> {
 public:
  int asked = 0;
  InterfaceId GetInterfaceId(const char*) override { return ++asked; }
  IInterface* CreateInstance(const char*, const char*, int32_t) override { return nullptr; }
  int32_t RegisterClass(const ClassInfo*) override { return 0; }
  int32_t RegisterObject(IInterface*, const char*) override { return 1; }
  IInterface* QueryObject(InterfaceId, int32_t) override { return nullptr; }
  IInterface* GetObject(const char*) override { return nullptr; }
};

TEST(ClassTableTest, OneClassCalledGraphfile) {
  EXPECT_EQ(ClassCount(), 1);
  ASSERT_NE(ClassIdAt(0), nullptr);
  EXPECT_STREQ(ClassIdAt(0), "graphfile");
  for (long index : {1L, 2L, -1L, LONG_MAX, LONG_MIN}) EXPECT_EQ(ClassIdAt(index), nullptr);
}

TEST(ClassTableTest, TheTableHoldsTheGraphFileRecordThenAnAllNullRecord) {
  const ClassInfo* table = ClassTable();
  EXPECT_STREQ(table[0].classId, "graphfile");
  EXPECT_STREQ(table[0].description, "graph file load interface");
  EXPECT_EQ(table[0].factory, &CreateGraphFile);
  EXPECT_EQ(table[1].classId, nullptr);
  EXPECT_EQ(table[1].description, nullptr);
  EXPECT_EQ(table[1].factory, nullptr);

  IInterface* object = table[0].factory(nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(object->Release(), 0);
}

TEST(ClassTableTest, AttachingARegistryReplacesItAndKeepsTheCachedIds) {
  ResetInterfaceIdCaches();
  NoRegistry first, second;
  EXPECT_EQ(AttachRegistry(&first), ClassTable());
  EXPECT_EQ(g_registry, &first);
  EXPECT_EQ(first.asked, 0);  // nothing is called on the registry
  const InterfaceId id = InterfaceIdOf<IGraphFile>();
  EXPECT_EQ(AttachRegistry(&second), ClassTable());
  EXPECT_EQ(g_registry, &second);
  EXPECT_EQ(InterfaceIdOf<IGraphFile>(), id);
  EXPECT_EQ(second.asked, 0);
  g_registry = nullptr;
  ResetInterfaceIdCaches();
}

}  // namespace
