// The archive a host mounts for the module's file object (the Graphfile_MountArchive and
// Graphfile_UnmountArchive exports): names that cannot be opened on disk are then looked
// for among its members before the root directory.
#pragma once

namespace nq::module {

// Opens the archive file `path` (a plain archive, or one inside a host file found
// through its trailer) and mounts it in place of any archive mounted before. True when
// it is mounted; false (and whatever was mounted before stays mounted) for a null or
// empty path or a file that is no archive. Any thread may call it.
bool MountArchiveFile(const char* path);

// Unmounts the archive and closes its file. Files opened from its members before fail
// their reads afterwards and forget their handles on Close; the archive object lives
// on, closed, until the module is unloaded, so that an operation already running on
// one of its members never meets a destroyed object. A later mount uses such an object
// again once no handle of it is out. Nothing when none is mounted.
void UnmountArchiveFile();

}  // namespace nq::module
