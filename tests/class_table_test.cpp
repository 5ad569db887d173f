// The class table and class-ID table behind the module's discovery exports.
#include "module/class_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "image/graph_file.h"
#include "support/test_registry.h"

namespace {

using namespace nq::component;

TEST(ClassTableTest, OneClassCalledGraphfile) {
  EXPECT_EQ(ClassCount(), 1);
  ASSERT_NE(ClassIdAt(0), nullptr);
  EXPECT_STREQ(ClassIdAt(0), "graphfile");
  // Where long is 64 bits, LONG_MIN cut down to 32 bits would become 0 and wrongly name the class,
  // so the index must be compared at full width.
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

  // The new object starts with one reference, which belongs to the caller; the Release below gives
  // it up and must bring the count to 0.
  IInterface* object = table[0].factory(nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetRefCount(), 1);
  EXPECT_EQ(object->Release(), 0);
}

TEST(ClassTableTest, AttachingARegistryReplacesItAndKeepsTheCachedIds) {
  ResetInterfaceIdCaches();
  using Answers = std::map<std::string, InterfaceId>;
  // The answers differ on purpose: after the switch to `second`, an ID of 1 can only come from the
  // cache, since a fresh lookup would give 2.
  nqtest::TestRegistry first(Answers{{"IGraphFile", 1}}), second(Answers{{"IGraphFile", 2}});
  EXPECT_EQ(AttachRegistry(&first), ClassTable());
  EXPECT_EQ(g_registry, &first);
  EXPECT_EQ(first.asked, 0);  // nothing is called on the registry
  const InterfaceId id = InterfaceIdOf<IGraphFile>();
  EXPECT_EQ(id, 1);
  EXPECT_EQ(AttachRegistry(&second), ClassTable());
  EXPECT_EQ(g_registry, &second);
  EXPECT_EQ(InterfaceIdOf<IGraphFile>(), id);
  EXPECT_EQ(second.asked, 0);
  // Both registries are locals, so the global pointer must be cleared before they are destroyed,
  // and the cached 1 must not reach a later test.
  g_registry = nullptr;
  ResetInterfaceIdCaches();
}

}  // namespace
