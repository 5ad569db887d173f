// The module's class table and class-ID table, and the logic behind the exported
// discovery functions (GetClassCount, GetClassID, CreateObject in exports.cpp).
//
// Both tables are static data, never freed or changed. Nothing here is locked: the host
// calls CreateObject before it uses the module's objects from other threads.
#pragma once

#include "component/interfaces.h"

namespace nq::component {

// The number of classes the module offers: 1.
long ClassCount();

// The class ID at `index`: "graphfile" for 0, null for a negative index or one of 1 or
// more.
const char* ClassIdAt(long index);

// The class table: one record per class, then a record whose three fields are all null.
const ClassInfo* ClassTable();

// Makes `registry` the process-wide registry (replacing any earlier one; the ID caches
// stay as they are) and returns the class table. Calls nothing on the registry.
const ClassInfo* AttachRegistry(IICF* registry);

}  // namespace nq::component
