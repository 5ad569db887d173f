// The module's exports: the discovery functions a host calls first. Compiled into the
// module only, so that the base library (linked into tests and tools) exports nothing.
//
// CreateObject has C linkage, so its name is the plain one on every platform. The two
// class functions keep g++'s C++ names; graphfile.def adds the names that hosts built
// with the native Windows compiler look up, and graphfile.map limits the Linux
// library's dynamic symbols to exactly these. The two report functions are defined in
// the base library (diagnostics/debug_report.cpp) and exported from here by name.
#include "module/class_table.h"
#include "component/interfaces.h"

// Stores `registry` as the process-wide registry, replacing any earlier one, and
// returns the class table (its records, then an all-null record). Cannot fail; calls
// nothing on the registry; keeps the interface IDs already cached.
extern "C" const ClassInfo* CreateObject(IICF* registry) {
  return nq::component::AttachRegistry(registry);
}

// 1: the module offers one class.
long GetClassCount() { return nq::component::ClassCount(); }

// "graphfile" for 0; null for any other index.
const char* GetClassID(long index) { return nq::component::ClassIdAt(index); }
