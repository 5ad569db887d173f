// The verbs that write: create, add, copy and repair.
#include <algorithm>
#include <cstring>
#include <set>

#include "archive/archive.h"
#include "archive/parallel_store.h"
#include "archive_scan.h"
#include "fileio/file_finder.h"
#include "pack_tool.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/find.h"
#include "platform/path.h"
#include "platform/temp.h"
#include "safe_path.h"

namespace pf = nq::platform;
namespace na = nq::archive;

namespace nqpack {
namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The member name AddFile gives a file called `file` under the archive directory
// `directory`: the directory trimmed of leading '.', '/' and '\', canonicalised,
// without one trailing backslash, joined with the name. Empty when it does not fit.
std::string DefaultMemberName(std::string directory, const std::string& file) {
  std::replace(directory.begin(), directory.end(), '/', '\\');
  std::vector<char> dir(directory.begin(), directory.end());
  dir.push_back('\0');
  if (dir.size() > static_cast<size_t>(pf::kMaxPath)) return std::string();
  nqArchive::TrimLeadingSeparators(dir.data());
  if (dir[0] == '\0') return file.size() <= na::kMaxNameLength ? file : std::string();
  char name[pf::kMaxPath];
  if (!pf::CanonicalizePath(name, dir.data())) return std::string();
  pf::RemoveTrailingBackslash(name);
  if (!pf::AppendPath(name, file.c_str())) return std::string();
  return name;
}

std::string JoinArchiveDir(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return IsSep(a.back()) ? a + b : a + "\\" + b;
}

struct Walker {
  const Options& o;
  std::vector<na::StoreItem>* items;
  uint64_t* bytes;  // the files' sizes, for the progress bar
  bool ok = true;

  void AddFile(const std::string& source, const std::string& relDir, const std::string& file,
               uint64_t size) {
    *bytes += size;
    na::StoreItem item;
    item.sourcePath = source;
    item.memberName = DefaultMemberName(JoinArchiveDir(o.dirPrefix, relDir), file);
    if (item.memberName.empty())
      item.memberName = JoinArchiveDir(JoinArchiveDir(o.dirPrefix, relDir), file);
    item.fixedTime = o.haveTime;
    item.time = o.time;
    items->push_back(item);
  }

  // Depth-first, entries in byte order of their names.
  void Walk(const std::string& dir, const std::string& rel) {
    struct Entry {
      std::string name;
      bool directory;
      uint64_t size;
    };
    std::vector<Entry> entries;
    nqFileFinder finder;
    const std::string pattern = JoinPath(dir, "*");
    if (finder.FindFirst(pattern.c_str())) {
      do {
        char name[pf::kMaxPath];
        if (!finder.GetFileName(name, sizeof(name))) continue;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entries.push_back({name, finder.IsDirectory(), finder.GetLength()});
      } while (finder.FindNext());
    } else if (pf::GetThreadError() != pf::kErrorFileNotFound) {
      const uint32_t error = pf::GetThreadError();
      // The search takes full paths of fewer than 260 bytes, as the system's does.
      char full[pf::kMaxPath];
      const bool tooLong = error == pf::kErrorInvalidName &&
                           pf::FullPath(full, pattern.c_str(), sizeof(full)) == nullptr;
      Fail(dir, "cannot list the folder: " +
                    (tooLong ? std::string("its full path is too long (259 bytes at most)")
                             : ErrorText(error)));
      ok = false;
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& e : entries) {
      const std::string path = JoinPath(dir, e.name);
      const std::string relPath = rel.empty() ? e.name : rel + "\\" + e.name;
      if (e.directory) {
        if (pf::GetEntryAttributes(path.c_str()) & pf::kFileAttributeReparsePoint) {
          Warn(path, "a symbolic link to a folder, not followed");
          continue;
        }
        bool excluded = false;
        for (const std::string& p : o.filter.exclude) excluded = excluded || GlobMatch(p, relPath);
        if (!excluded) Walk(path, relPath);
        continue;
      }
      if (o.filter.Passes(relPath)) AddFile(path, rel, e.name, e.size);
    }
  }

  void Path(std::string path) {
    while (path.size() > 1 && IsSep(path.back())) path.pop_back();
    const uint32_t a = pf::GetEntryAttributes(path.c_str());
    if (a == pf::kInvalidFileAttributes) {
      Fail(path, "no such file or folder");
      ok = false;
      return;
    }
    if (a & pf::kFileAttributeDirectory) {
      Walk(path, std::string());
      return;
    }
    size_t cut = path.size();
    while (cut > 0 && !IsSep(path[cut - 1])) --cut;
    const std::string file = path.substr(cut);
    if (!o.filter.Passes(file)) return;
    uint64_t size = 0;
    pf::FileHandle f = pf::FileOpen(path.c_str(), pf::kGenericRead,
                                    pf::kFileShareRead | pf::kFileShareWrite, pf::kOpenExisting);
    if (f != nullptr) {
      pf::FileGetSize(f, &size);
      pf::FileClose(f);
    }
    AddFile(path, std::string(), file, size);
  }
};

bool Collect(const Options& o, size_t first, std::vector<na::StoreItem>* items, uint64_t* bytes) {
  *bytes = 0;
  Walker w{o, items, bytes};
  for (size_t i = first; i < o.args.size(); ++i) w.Path(o.args[i]);
  return w.ok;
}

// Stores the items into the archive EditArchive opened, reports every failure, closes
// the edit and checks that the archive opens again. With a fixed time the file list
// gets it too (the end of an edit would date it by its temporary file), so that the
// same tree and time make the same archive.
int StoreAndClose(const Options& o, nqArchive& archive, const std::string& path,
                  const std::vector<na::StoreItem>& items, uint64_t bytes) {
  if (o.haveTime) archive.SetFileListTime(&o.time);
  // By bytes, with every member counting one byte more, so that empty ones move it too.
  Progress progress(o.verb == "add" ? "adding" : "packing", bytes + items.size());
  std::vector<na::StoreOutcome> outcomes;
  na::StoreFiles(&archive, path.c_str(), items, Jobs(o), &outcomes,
                 [&](size_t members, uint64_t done) { progress.Update(done + members); });
  progress.Done();
  archive.CloseAllArchives();
  int code = kExitOk;
  for (size_t i = 0; i < items.size(); ++i) {
    const na::StoreOutcome& out = outcomes[i];
    if (out.status == na::StoreStatus::kStored) continue;
    std::string reason = na::StoreStatusText(out.status);
    if (out.status == na::StoreStatus::kOpenFailed || out.status == na::StoreStatus::kWriteFailed ||
        out.status == na::StoreStatus::kReadFailed) {
      reason += ": " + ErrorText(out.error);
    }
    Fail(items[i].sourcePath, reason + " (member '" + items[i].memberName + "')");
    code = kExitFailure;
  }
  nqArchive check;
  if (!check.OpenArchive(path.c_str(), 0)) {
    Fail(path, "the archive did not close cleanly: " + WhyNotOpened(path));
    return kExitFailure;
  }
  return code;
}

bool CopyFile(const std::string& from, const std::string& to, uint64_t* size) {
  pf::FileHandle in =
      pf::FileOpen(from.c_str(), pf::kGenericRead, pf::kFileShareRead, pf::kOpenExisting);
  if (in == nullptr) return false;
  pf::FileHandle out = pf::FileOpen(to.c_str(), pf::kGenericWrite, 0, pf::kCreateAlways);
  bool ok = out != nullptr;
  std::vector<uint8_t> buffer(1 << 16);
  *size = 0;
  while (ok) {
    uint32_t got = 0, put = 0;
    ok = pf::FileRead(in, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
    if (!ok || got == 0) break;
    ok = pf::FileWrite(out, buffer.data(), got, &put) && put == got;
    *size += got;
  }
  pf::FileClose(in);
  if (out) ok = pf::FileClose(out) && ok;
  return ok;
}

bool AppendTrailer(const std::string& path, uint32_t base, uint32_t archiveSize) {
  pf::FileHandle f =
      pf::FileOpen(path.c_str(), pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
  if (f == nullptr) return false;
  uint64_t size = 0;
  bool ok = pf::FileGetSize(f, &size);
  if (ok && size == uint64_t{base} + archiveSize) {
    uint8_t t[4];
    na::StoreLE32(t, base);
    uint32_t done = 0;
    ok = pf::FileSeek(f, 0, pf::kFileEnd, nullptr) && pf::FileWrite(f, t, 4, &done) && done == 4;
  }
  return pf::FileClose(f) && ok;
}

}  // namespace

int Create(const Options& o) {
  const std::string path = o.args[0];
  std::vector<na::StoreItem> items;
  uint64_t bytes = 0;
  if (!Collect(o, 1, &items, &bytes)) return kExitFailure;
  const uint32_t slots = o.haveSlots ? o.slots : DefaultSlots(items.size());
  if (items.size() + 1 > slots) {
    Fail(path, std::to_string(items.size()) + " members and the file list need " +
                   std::to_string(items.size() + 1) + " slots, --slots gives " +
                   std::to_string(slots));
    return kExitFailure;
  }
  nqArchive archive;
  uint32_t base = 0;
  if (!o.embedHost.empty()) {
    uint64_t hostSize = 0;
    if (o.embedHost != path) {
      if (!CopyFile(o.embedHost, path, &hostSize)) {
        Fail(o.embedHost,
             "cannot copy the host file to '" + path + "': " + ErrorText(pf::GetThreadError()));
        return kExitFailure;
      }
    } else {
      pf::FileHandle f =
          pf::FileOpen(path.c_str(), pf::kGenericRead, pf::kFileShareRead, pf::kOpenExisting);
      if (f == nullptr || !pf::FileGetSize(f, &hostSize)) {
        if (f) pf::FileClose(f);
        Fail(path, "cannot open the host file: " + ErrorText(pf::GetThreadError()));
        return kExitFailure;
      }
      pf::FileClose(f);
    }
    if (hostSize == 0 || hostSize >= 0x80000000u) {
      Fail(o.embedHost, "a host file must hold 1 byte to 2 GiB");
      return kExitFailure;
    }
    base = static_cast<uint32_t>(hostSize);
    if (!archive.CreateArchiveInFile(path.c_str(), static_cast<int32_t>(base), o.flag, slots) ||
        !AppendTrailer(path, base, na::MakeEmptyHeader(o.flag, slots).archiveSize)) {
      Fail(path, "cannot write the archive into the host file: " + ErrorText(pf::GetThreadError()));
      return kExitFailure;
    }
  } else if (!archive.CreateArchive(path.c_str(), o.flag, slots)) {
    Fail(path, "cannot create the archive: " + ErrorText(pf::GetThreadError()));
    return kExitFailure;
  }
  if (!archive.EditArchive(path.c_str(), base)) {
    Fail(path, "cannot open the new archive for writing: " + WhyNotOpened(path));
    return kExitFailure;
  }
  return StoreAndClose(o, archive, path, items, bytes);
}

int Add(const Options& o) {
  const std::string path = o.args[0];
  std::vector<na::StoreItem> items;
  uint64_t bytes = 0;
  if (!Collect(o, 1, &items, &bytes)) return kExitFailure;
  nqArchive archive;
  if (!archive.EditArchive(path.c_str(), 0)) {
    Fail(path, "cannot open the archive for writing: " + WhyNotOpened(path));
    return kExitFailure;
  }
  return StoreAndClose(o, archive, path, items, bytes);
}

int Copy(const Options& o) {
  const std::string src = o.args[0], dst = o.args[1];
  nqArchive from;
  if (!from.OpenArchive(src.c_str(), 0)) {
    Fail(src, WhyNotOpened(src));
    return kExitFailure;
  }
  std::vector<std::string> names;
  if (!ReadFileList(from, &names)) {
    Fail(src, "the archive has no file list, so its members cannot be named");
    return kExitFailure;
  }
  names.erase(std::remove(names.begin(), names.end(), std::string(na::kFileListName)), names.end());
  std::vector<std::string> unmatched;
  const std::vector<std::string> chosen =
      Select(names, std::vector<std::string>(o.args.begin() + 2, o.args.end()), &unmatched);
  int code = kExitOk;
  for (const std::string& u : unmatched) {
    Fail(src, "no member matches '" + u + "'");
    code = kExitFailure;
  }
  if (chosen.empty()) return code;  // nothing to copy: DST is neither made nor touched
  nqArchive to;
  if (pf::GetEntryAttributes(dst.c_str()) == pf::kInvalidFileAttributes) {
    const uint32_t slots = o.haveSlots ? o.slots : DefaultSlots(chosen.size());
    if (!to.CreateArchive(dst.c_str(), 0, slots)) {
      Fail(dst, "cannot create the archive: " + ErrorText(pf::GetThreadError()));
      return kExitFailure;
    }
  }
  if (!to.EditArchive(dst.c_str(), 0)) {
    Fail(dst, "cannot open the archive for writing: " + WhyNotOpened(dst));
    return kExitFailure;
  }
  for (const std::string& name : chosen) {
    pf::SetThreadError(0);
    if (from.CopyMember(dst.c_str(), name.c_str(), &to)) continue;
    const uint32_t error = pf::GetThreadError();
    std::string reason;
    if (error != 0) {
      reason = ErrorText(error);
    } else if (void* h = to.OpenMember(name.c_str(), nullptr)) {
      to.CloseMember(h);
      reason = "a member of that name is in '" + dst + "'";
    } else {
      reason = "no free slot left in '" + dst + "'";
    }
    Fail(src, "cannot copy '" + name + "': " + reason);
    code = kExitFailure;
  }
  to.CloseAllArchives();
  nqArchive check;
  if (!check.OpenArchive(dst.c_str(), 0)) {
    Fail(dst, "the archive did not close cleanly: " + WhyNotOpened(dst));
    return kExitFailure;
  }
  return code;
}

namespace {

// The names of a file-list file, or false when it is not one (its size is no multiple
// of 260 bytes, or a record is not zero-padded after its name).
bool ReadListFile(const std::string& path, std::vector<std::string>* names) {
  pf::FileHandle f = pf::FileOpen(path.c_str(), pf::kGenericRead,
                                  pf::kFileShareRead | pf::kFileShareWrite, pf::kOpenExisting);
  if (f == nullptr) return false;
  uint64_t size = 0;
  bool ok = pf::FileGetSize(f, &size) && size % na::kFileListRecordSize == 0 && size < (1u << 30);
  std::vector<char> bytes(ok ? size : 0);
  uint32_t got = 0;
  ok = ok && (size == 0 ||
              (pf::FileRead(f, bytes.data(), static_cast<uint32_t>(size), &got) && got == size));
  pf::FileClose(f);
  if (!ok) return false;
  names->clear();
  for (size_t at = 0; at < bytes.size(); at += na::kFileListRecordSize) {
    const char* r = bytes.data() + at;
    const size_t n = strnlen(r, na::kMaxNameLength);
    for (size_t k = n; k < na::kFileListRecordSize; ++k) {
      if (r[k] != '\0') return false;
    }
    if (n == 0) return false;
    names->emplace_back(r, n);
  }
  return true;
}

// How well a file list fits the archive's used slots: every name must be a used slot,
// and the count of slots it names.
bool ListFits(const ArchiveScan& scan, const std::vector<std::string>& names, size_t* named) {
  std::set<uint32_t> slots;
  for (const std::string& n : names) {
    const ScannedSlot* s = scan.Find(n);
    if (s == nullptr) return false;
    slots.insert(s->slot);
  }
  *named = slots.size();
  return true;
}

// The file list for a repair: the one given with --from, or the temporary file list
// (of the lists whose every name is a member here, the one that names the most; a
// process stopped between a member's entries and its record leaves that one member
// unnamed). False, with the failure reported, when there is none.
bool FindFileList(const Options& o, const std::string& path, const ArchiveScan& scan,
                  size_t members, std::vector<std::string>* names, std::string* from) {
  *from = o.repairFrom;
  if (!from->empty()) {
    size_t named = 0;
    if (!ReadListFile(*from, names) || !ListFits(scan, *names, &named)) {
      Fail(*from, "not a file list of the archive '" + path + "'");
      return false;
    }
    return true;
  }
  char dir[pf::kMaxPath];
  if (pf::GetTempDirectory(sizeof(dir), dir) == 0) std::strcpy(dir, ".\\");
  nqFileFinder finder;
  std::vector<std::string> fits;
  std::vector<std::vector<std::string>> lists;
  std::vector<size_t> counts;
  if (finder.FindFirst((std::string(dir) + "NEW*.tmp").c_str())) {
    do {
      char file[pf::kMaxPath];
      if (finder.IsDirectory() || !finder.GetFilePath(file, sizeof(file))) continue;
      std::vector<std::string> candidate;
      size_t named = 0;
      if (ReadListFile(file, &candidate) && ListFits(scan, candidate, &named) &&
          (named > 0 || members == 0)) {
        fits.push_back(file);
        lists.push_back(candidate);
        counts.push_back(named);
      }
    } while (finder.FindNext());
  }
  if (fits.empty()) {
    Fail(path, "no temporary file list in '" + std::string(dir) +
                   "' names this archive's members; give one with --from FILE "
                   "(nothing was changed)");
    return false;
  }
  size_t best = 0;
  for (size_t i = 1; i < fits.size(); ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  for (size_t i = 0; i < fits.size(); ++i) {
    if (i != best && counts[i] == counts[best] && lists[i] != lists[best]) {
      Fail(path, "several temporary file lists fit (" + fits[best] + ", " + fits[i] +
                     "); choose one with --from FILE (nothing was changed)");
      return false;
    }
  }
  *from = fits[best];
  *names = lists[best];
  if (counts[best] < members) {
    Warn(path, std::to_string(members - counts[best]) +
                   " member(s) have no name in the list and stay unnamed");
  }
  return true;
}

bool WriteWord(pf::FileHandle f, uint64_t at, uint32_t value) {
  uint8_t word[4];
  na::StoreLE32(word, value);
  uint32_t done = 0;
  return pf::FileSeek(f, static_cast<int64_t>(at), pf::kFileBegin, nullptr) &&
         pf::FileWrite(f, word, 4, &done) && done == 4;
}

}  // namespace

// A repair puts right the two states that an edit stopped midway can leave:
// - the file list is missing (the usual case: the archive opens, but its members
//   cannot be named), restored from the edit's temporary file;
// - the header's archiveSize does not match the file (the process stopped between
//   growing the file and rewriting the size, or between the last cut and that
//   rewrite), so that the archive does not open.
// It changes anything only when the header is valid in every other field and every
// member's chain lies whole inside the file. The archive then ends right behind the
// furthest block that a member references: the bytes after it (room the edit had
// taken ahead, or the blocks of an add that never finished) are cut off, archiveSize
// is set to that end and an embedded archive's trailer is written behind it. No byte
// that a member references is moved or changed; the bytes before the base belong to
// the host file and are never touched.
int Repair(const Options& o) {
  const std::string path = o.args[0];
  ArchiveScan scan;
  std::string error;
  if (!ScanArchive(path, o.offset, true, &scan, &error)) {
    Fail(path, error);
    return kExitFailure;
  }
  const ScannedSlot* list = scan.Find(na::kFileListName);
  const bool listWhole = list != nullptr && list->indexValid && list->chainComplete;
  if (scan.sizeMatches && listWhole) {
    std::printf("%s: nothing to repair: the archive is whole\n", path.c_str());
    return kExitOk;
  }
  if (scan.baseFrom == BaseFrom::kSearch) {
    Fail(path, "an archive header stands at " + std::to_string(scan.base) +
                   ", but no trailer names it; if that is the archive, 'graphfile-pack "
                   "repair --offset " +
                   std::to_string(scan.base) + "' repairs it (nothing was changed)");
    return kExitFailure;
  }
  // A list that is not whole is replaced; every other used slot must be a member
  // whose blocks are all in the file.
  const ScannedSlot* stale = listWhole ? nullptr : list;
  for (const ScannedSlot& s : scan.used) {
    if (&s == stale || (s.indexValid && s.chainComplete)) continue;
    Fail(path, "the member in slot " + std::to_string(s.slot) +
                   " has blocks outside the file or a broken chain: the file was cut "
                   "short or is damaged, and a repair would lose data (nothing was changed)");
    return kExitFailure;
  }
  const uint64_t end = scan.ReferencedEnd(stale);
  if (end > 0xFFFFFFFFu) {
    Fail(path, "the archive would pass 4 GiB (nothing was changed)");
    return kExitFailure;
  }
  const size_t members = scan.used.size() - (list != nullptr ? 1 : 0);
  std::vector<std::string> names;
  std::string from;
  if (listWhole) {
    if (!o.repairFrom.empty()) Warn(path, "the archive has its file list: --from is not used");
  } else if (!FindFileList(o, path, scan, members, &names, &from)) {
    return kExitFailure;
  }

  // The end first (the trailer, then the cut), then the header's size: a process
  // stopped in between leaves the same kind of state, for the next repair.
  pf::FileHandle f =
      pf::FileOpen(path.c_str(), pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
  if (f == nullptr) {
    Fail(path, "cannot open it for writing: " + ErrorText(pf::GetThreadError()));
    return kExitFailure;
  }
  const uint64_t base = scan.base;
  const uint64_t trailerBytes = base != 0 ? na::kTrailerSize : 0;
  const uint64_t newSize = base + end + trailerBytes;
  bool ok = base == 0 || WriteWord(f, base + end, scan.base);
  ok = ok && pf::FileSeek(f, static_cast<int64_t>(newSize), pf::kFileBegin, nullptr) &&
       pf::FileSetEnd(f);
  ok = ok && WriteWord(f, base + 16, static_cast<uint32_t>(end));
  if (ok && stale != nullptr) {
    uint8_t zero[na::kIndexEntrySize] = {};
    uint32_t done = 0;
    ok = pf::FileSeek(
             f, static_cast<int64_t>(base + na::kHeaderSize + na::kHashEntrySize * stale->slot),
             pf::kFileBegin, nullptr) &&
         pf::FileWrite(f, zero, na::kHashEntrySize, &done) && done == na::kHashEntrySize;
    if (ok && stale->indexValid) {
      ok = pf::FileSeek(f, static_cast<int64_t>(base + stale->hash.indexEntryOffset),
                        pf::kFileBegin, nullptr) &&
           pf::FileWrite(f, zero, na::kIndexEntrySize, &done) && done == na::kIndexEntrySize;
    }
  }
  const uint32_t writeError = ok ? 0 : pf::GetThreadError();
  ok = pf::FileClose(f) && ok;
  if (!ok) {
    Fail(path,
         "cannot repair it: " + ErrorText(writeError != 0 ? writeError : pf::GetThreadError()));
    return kExitFailure;
  }
  std::string done;
  if (scan.header.archiveSize != end) {
    done = "archive size " + std::to_string(scan.header.archiveSize) + " set to " +
           std::to_string(end) + " bytes";
  }
  if (scan.fileSize > newSize) {
    if (!done.empty()) done += ", ";
    done += std::to_string(scan.fileSize - newSize) + " unreferenced bytes cut off the end";
  }

  // The recovered list goes in through one ordinary edit.
  if (!listWhole) {
    nqArchive archive;
    if (!archive.EditArchive(path.c_str(), scan.base)) {
      Fail(path, "cannot repair it: " + WhyNotOpened(path));
      return kExitFailure;
    }
    ArchiveRecord* record = archive.FindArchiveByPath(path.c_str());
    ok = record != nullptr && record->filelistFile != nullptr &&
         pf::FileSeek(record->filelistFile, 0, pf::kFileEnd, nullptr);
    for (size_t i = 0; ok && i < names.size(); ++i) {
      char r[na::kFileListRecordSize] = {};
      uint32_t put = 0;
      std::memcpy(r, names[i].data(), std::min<size_t>(names[i].size(), na::kMaxNameLength));
      ok = pf::FileWrite(record->filelistFile, r, sizeof(r), &put) && put == sizeof(r);
    }
    archive.CloseAllArchives();
    if (!done.empty()) done += ", ";
    done += std::to_string(names.size()) + " names restored from " + from;
  }
  nqArchive check;
  if (!ok || !check.OpenArchive(path.c_str(), 0)) {
    Fail(path, "the repair did not finish: " + WhyNotOpened(path));
    return kExitFailure;
  }
  if (!listWhole && o.repairFrom.empty()) pf::FileDelete(from.c_str());  // the edit's leftover
  std::printf("%s: repaired: %s\n", path.c_str(), done.c_str());
  return kExitOk;
}

}  // namespace nqpack
