#include "module/archive_mount.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "archive/archive.h"
#include "fileio/nq_file.h"

namespace nq::module {
namespace {

// The mounted archive and the ones unmounted before it, which stay alive (closed) until
// the module is unloaded.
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

}  // namespace

bool MountArchiveFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  std::unique_ptr<nqArchive> archive(new (std::nothrow) nqArchive);
  if (!archive || !archive->OpenArchive(path, 0)) return false;
  Mounts& m = State();
  std::lock_guard<std::mutex> hold(m.mutex);
  RetireCurrent(m);
  m.all.push_back(std::move(archive));
  m.current = m.all.back().get();
  MountArchive(m.current);
  return true;
}

void UnmountArchiveFile() {
  Mounts& m = State();
  std::lock_guard<std::mutex> hold(m.mutex);
  RetireCurrent(m);
}

}  // namespace nq::module
