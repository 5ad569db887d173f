#include "module/archive_mount.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "archive/archive.h"
#include "fileio/nq_file.h"

namespace nq::module {
namespace {

// The mounted archive and the ones unmounted before it. An unmounted object stays alive
// (closed) until the module is unloaded, since a thread may still be inside one of its
// operations; it serves a later mount again once no member handle of it is out, so
// that mounting over and over does not pile up objects.
struct Mounts {
  std::mutex mutex;
  nqArchive* current = nullptr;
  std::vector<std::unique_ptr<nqArchive>> all;
};

Mounts& State() {
  static Mounts mounts;
  return mounts;
}

void RetireCurrent(Mounts& m) {
  if (m.current == nullptr) return;
  UnmountArchive();
  // Waits, inside the archive's lock, for a read that is under way; later reads of its
  // members find no open archive and fail.
  m.current->CloseAllArchives();
  m.current = nullptr;
}

// An unmounted object that nothing refers to any more: no archive open in it and no
// handle of it out (a file that was still open on one of its members when it was
// unmounted forgets its handle without giving it back, so such an object is never used
// again). A thread that took the pointer before the unmount and asks it for a member
// only now gets nothing, or a member of the archive mounted in it now, which is then
// read as that archive's. Null when there is none.
nqArchive* ReusableArchive(Mounts& m) {
  for (const auto& archive : m.all) {
    if (archive.get() != m.current && archive->GetArchiveCount() == 0 &&
        archive->GetOpenMemberCount() == 0) {
      return archive.get();
    }
  }
  return nullptr;
}

}  // namespace

bool MountArchiveFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  Mounts& m = State();
  std::lock_guard<std::mutex> hold(m.mutex);
  nqArchive* archive = ReusableArchive(m);
  std::unique_ptr<nqArchive> made;
  if (archive == nullptr) {
    made.reset(new (std::nothrow) nqArchive);
    if (!made) return false;
    archive = made.get();
  }
  if (!archive->OpenArchive(path, 0)) return false;
  RetireCurrent(m);
  if (made) m.all.push_back(std::move(made));
  m.current = archive;
  MountArchive(m.current);
  return true;
}

void UnmountArchiveFile() {
  Mounts& m = State();
  std::lock_guard<std::mutex> hold(m.mutex);
  RetireCurrent(m);
}

}  // namespace nq::module
