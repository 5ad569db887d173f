// The module's exports: the discovery functions a host calls first, and the two that
// open the diagnostic log and set its threshold. Compiled into the module only, so that
// the base library (linked into tests and tools) exports nothing.
//
// CreateObject has C linkage, so its name is the plain one on every platform. The other
// four keep g++'s C++ names; the .def and .map generated from the export list in
// cmake/module.cmake add the names that hosts built with the native Windows compiler
// look up, and limit the Linux library's dynamic symbols to exactly these.
#include "component/interfaces.h"
#include "diagnostics/debug_report.h"
#include "module/archive_mount.h"
#include "module/class_table.h"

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

// Creates the debug report object on the first call and (re)opens the log under `path`,
// log output only; a null or empty name closes the log and turns every output off.
void Graphfile_SetReportFilename(const char* path) { SetDebugReportFilename(path); }

// The threshold of the debug report object; nothing before the first
// Graphfile_SetReportFilename.
void Graphfile_SetReportLevel(int level) { SetDebugReportLevel(level); }

// Opens the archive file `path` and mounts it for the module's file object, in place of
// any archive mounted before: a name the module cannot open on disk is then looked for
// among the archive's members (letters in either case), before the root directory.
// 1 when mounted; 0 for a null or empty path or a file that is no archive, and the
// archive mounted before stays mounted.
int Graphfile_MountArchive(const char* path) { return nq::module::MountArchiveFile(path) ? 1 : 0; }

// Unmounts the archive and closes its file; nothing when none is mounted. Images loaded
// from it keep their pixels.
void Graphfile_UnmountArchive() { nq::module::UnmountArchiveFile(); }
