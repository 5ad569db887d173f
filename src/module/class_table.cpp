/*
 * Serves class discovery from two constant arrays, IDs and records, which must grow together; only
 * the registry pointer ever changes.
 */
#include "module/class_table.h"

#include "image/graph_file.h"

namespace nq::component {
namespace {

constexpr const char* kClassIds[] = {kGraphFileClassId};
constexpr long kClassIdCount = sizeof kClassIds / sizeof kClassIds[0];

constexpr ClassInfo kClasses[] = {
    kGraphFileClass,
    {nullptr, nullptr, nullptr},
};
// Compares counts only (1 ID, 2 records): it cannot tell whether an ID and its record belong
// together.
static_assert(sizeof kClasses / sizeof kClasses[0] == kClassIdCount + 1,
              "one record per class ID, then the all-null record");

}  // namespace

long ClassCount() { return kClassIdCount; }

const char* ClassIdAt(long index) {
  if (index < 0 || index >= kClassIdCount) return nullptr;
  return kClassIds[index];
}

const ClassInfo* ClassTable() { return kClasses; }

const ClassInfo* AttachRegistry(IICF* registry) {
  g_registry = registry;
  return kClasses;
}

}  // namespace nq::component
