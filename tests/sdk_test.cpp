// The host SDK header (include/graphfile/graphfile.h) against the module's own
// declarations: the same layouts, slot counts, slot positions and names, so that the two
// cannot drift apart. Most of it is checked by the compiler; the slot positions of the
// C++ declarations are read from pointers to members at run time.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "component/interfaces.h"
#include "graphfile/graphfile.h"
#include "image/graph_file.h"
#include "image/surface.h"

namespace {

constexpr bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// ---- Layouts and counts: checked when this file compiles ---------------------------

static_assert(std::is_same<graphfile::InterfaceId, ::InterfaceId>::value, "InterfaceId");
static_assert(graphfile::kNoInterfaceId == ::kNoInterfaceId, "the ID that names nothing");

#define NQ_SAME_FIELD(A, B, field)                                                  \
  static_assert(offsetof(A, field) == offsetof(B, field), #A "::" #field " moved"); \
  static_assert(sizeof(A::field) == sizeof(B::field), #A "::" #field " changed size")

static_assert(sizeof(GraphfileSurfaceDesc) == sizeof(::SurfaceDesc), "SurfaceDesc size");
static_assert(std::is_same<graphfile::SurfaceDesc, GraphfileSurfaceDesc>::value,
              "C and C++ share the surface");
NQ_SAME_FIELD(GraphfileSurfaceDesc, ::SurfaceDesc, width);
NQ_SAME_FIELD(GraphfileSurfaceDesc, ::SurfaceDesc, height);
NQ_SAME_FIELD(GraphfileSurfaceDesc, ::SurfaceDesc, rowBytes);
NQ_SAME_FIELD(GraphfileSurfaceDesc, ::SurfaceDesc, rows);

static_assert(sizeof(graphfile::ClassInfo) == sizeof(::ClassInfo), "ClassInfo size (C++)");
static_assert(sizeof(GraphfileClassInfo) == sizeof(::ClassInfo), "ClassInfo size (C)");
NQ_SAME_FIELD(graphfile::ClassInfo, ::ClassInfo, classId);
NQ_SAME_FIELD(graphfile::ClassInfo, ::ClassInfo, description);
NQ_SAME_FIELD(graphfile::ClassInfo, ::ClassInfo, factory);
NQ_SAME_FIELD(GraphfileClassInfo, ::ClassInfo, classId);
NQ_SAME_FIELD(GraphfileClassInfo, ::ClassInfo, description);
NQ_SAME_FIELD(GraphfileClassInfo, ::ClassInfo, factory);

static_assert(GRAPHFILE_IGRAPHFILE_SLOTS == InterfaceTraits<::IGraphFile>::kSlots, "IGraphFile");
static_assert(GRAPHFILE_IICF_SLOTS == InterfaceTraits<::IICF>::kSlots, "IICF");
static_assert(sizeof(GraphfileGraphFileSlots) == GRAPHFILE_IGRAPHFILE_SLOTS * sizeof(void*),
              "the C table of IGraphFile is its slots");
static_assert(sizeof(GraphfileICFSlots) == GRAPHFILE_IICF_SLOTS * sizeof(void*),
              "the C table of IICF is its slots");

static_assert(Same(GRAPHFILE_IGRAPHFILE, InterfaceTraits<::IGraphFile>::kName), "name");
static_assert(Same(GRAPHFILE_IICF, InterfaceTraits<::IICF>::kName), "name");
static_assert(Same(GRAPHFILE_CLASS_ID, kGraphFileClassId), "class ID");
static_assert(Same(GRAPHFILE_CLASS_DESCRIPTION, kGraphFileDescription), "class description");

// ---- Slot positions: read from pointers to members ---------------------------------

// The slot of a virtual function: the Itanium C++ ABI, which g++ follows on Linux and
// on mingw, keeps 1 + its byte offset in the table in a pointer to member.
template <class F>
int Slot(F pmf) {
  uintptr_t raw;
  static_assert(sizeof(pmf) >= sizeof(raw), "pointer to member holds the offset first");
  std::memcpy(&raw, &pmf, sizeof raw);
  return static_cast<int>((raw - 1) / sizeof(void*));
}

// The number of slots: derive once more with one extra virtual and find its slot.
template <class I>
struct SlotProbe : I {
  virtual void Probe() {}
};
template <class I>
int SlotCount() {
  return Slot(&SlotProbe<I>::Probe);
}

struct SlotRow {
  const char* name;
  int sdk;       // graphfile:: (C++)
  int internal;  // the module's own declaration
  int c;         // the C table
};

SlotRow Row(const char* name, int sdk, int internal, size_t offsetInC) {
  return SlotRow{name, sdk, internal, static_cast<int>(offsetInC / sizeof(void*))};
}
#define NQ_SLOT_ROW(Interface, CTable, op)                                          \
  Row(#Interface "::" #op, Slot(&graphfile::Interface::op), Slot(&::Interface::op), \
      offsetof(CTable, op))

TEST(SdkTest, EverySlotSitsWhereTheModulePutsIt) {
  const SlotRow rows[] = {
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, AddRef),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, Release),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, GetRefCount),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, GetVersion),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, QueryInterface),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, SetRootDirectory),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, Load),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, GetImage),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, GetAlpha),
      NQ_SLOT_ROW(IGraphFile, GraphfileGraphFileSlots, Close),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, AddRef),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, QueryInterface),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, GetInterfaceId),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, CreateInstance),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, RegisterClass),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, RegisterObject),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, QueryObject),
      NQ_SLOT_ROW(IICF, GraphfileICFSlots, GetObject),
  };
  for (const SlotRow& row : rows) {
    EXPECT_EQ(row.sdk, row.internal) << row.name;
    EXPECT_EQ(row.c, row.internal) << row.name;
  }
  EXPECT_EQ(SlotCount<graphfile::IInterface>(), GRAPHFILE_INTERFACE_SLOTS);
  EXPECT_EQ(SlotCount<graphfile::IGraphFile>(), GRAPHFILE_IGRAPHFILE_SLOTS);
  EXPECT_EQ(SlotCount<graphfile::IICF>(), GRAPHFILE_IICF_SLOTS);
}

// ---- An object of the module, called through both declarations of the SDK --------

// The object's dynamic type is the module's, not the SDK's: the sanitizer's check of the
// dynamic type is skipped for these calls, as a host's own build would not have it.
__attribute__((no_sanitize("vptr"))) void UseThroughTheSdk(IInterface* object) {
  auto* cxx = reinterpret_cast<graphfile::IGraphFile*>(static_cast<::IGraphFile*>(object));
  auto* c = reinterpret_cast<GraphfileGraphFile*>(cxx);
  EXPECT_EQ(cxx->GetVersion(), 1);
  EXPECT_EQ(c->slots->GetVersion(c), 1);
  EXPECT_EQ(cxx->AddRef(), 2);
  EXPECT_EQ(c->slots->GetRefCount(c), 2);
  EXPECT_EQ(c->slots->Release(c), 1);

  int32_t width = 7, height = 9;
  EXPECT_EQ(cxx->GetImage(nullptr, &width, &height), 0);  // nothing loaded
  EXPECT_EQ(c->slots->Load(c, "no-such-file.tga", 0), 0);
  EXPECT_EQ(c->slots->GetImage(c, nullptr, &width, &height), 0);
  EXPECT_EQ(width, 0);  // a failed load: the size is 0 x 0
  EXPECT_EQ(height, 0);
  cxx->Close();
  EXPECT_EQ(cxx->Release(), 0);
}

TEST(SdkTest, AnObjectOfTheModuleAnswersThroughTheCAndTheCxxDeclarations) {
  IInterface* object = CreateGraphFile(nullptr);
  ASSERT_NE(object, nullptr);
  UseThroughTheSdk(object);
}

}  // namespace
