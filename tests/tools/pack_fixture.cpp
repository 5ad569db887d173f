// Makes the archives that the tool's shell test needs and the tool itself cannot make:
//   pack_fixture hostile ARCHIVE FILE         FILE under names that must never be
//                                             extracted as given, and under "ok.txt"
//   pack_fixture overlap ARCHIVE FILE N       FILE as "big.bin" and N members "dupK"
//                                             whose entries all name big.bin's blocks
//   pack_fixture loop ARCHIVE FILE            FILE (two blocks or more) as "ok.bin" and
//                                             as "loop.bin", whose first block names
//                                             itself as the next and whose entry
//                                             claims 1000 blocks more
//   pack_fixture crash ARCHIVE FILE...        adds the files to ARCHIVE and ends the
//                                             process in the middle of the edit
//   pack_fixture grow ARCHIVE N               makes the file N bytes longer and leaves
//                                             the header's archiveSize as it is: an
//                                             edit stopped after it took room ahead
//   pack_fixture header ARCHIVE N             adds N to the header's archiveSize and
//                                             leaves the file as it is: an edit stopped
//                                             after its last cut
// It writes through the library's own operations (AddFile with an explicit member
// name), and for the others rewrites bytes in place as the library's writer would
// have left them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_scan.h"
#include "platform/file.h"

namespace pf = nq::platform;
namespace na = nq::archive;

namespace {

int Die(const std::string& what) {
  std::fprintf(stderr, "pack_fixture: %s\n", what.c_str());
  return 1;
}

bool Build(const char* path, const std::vector<std::string>& names, const char* file,
           uint32_t slots) {
  nqArchive a;
  if (!a.CreateArchive(path, 0, slots) || !a.EditArchive(path, 0)) return false;
  for (const std::string& n : names) {
    if (!a.AddFile(path, file, nullptr, n.c_str())) return false;
  }
  a.CloseAllArchives();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Die("usage: pack_fixture hostile|overlap|crash|grow|header ARCHIVE ...");
  const std::string mode = argv[1];
  const char* path = argv[2];
  if (mode == "hostile") {
    const std::vector<std::string> names = {
        "..\\evil.txt",  "a/../../evil2.txt", "/abs.txt", "\\\\srv\\share\\unc.txt",
        "C:\\drive.txt", "C:rel.txt",         "CON",      "sub\\nul.txt",
        "lpt1.log",      "dots\\...\\x.txt",  "ok.txt",   "link\\through.txt"};
    return Build(path, names, argv[3], 32) ? 0 : Die("cannot build the hostile archive");
  }
  if (mode == "overlap" && argc == 5) {
    const int n = std::atoi(argv[4]);
    std::vector<std::string> names = {"big.bin"};
    for (int i = 0; i < n; ++i) names.push_back("dup" + std::to_string(i));
    if (!Build(path, names, argv[3], static_cast<uint32_t>(n + 8))) return Die("cannot build");
    nqpack::ArchiveScan scan;
    std::string error;
    if (!nqpack::ScanArchive(path, 0, false, &scan, &error)) return Die(error);
    const nqpack::ScannedSlot* big = scan.Find("big.bin");
    if (big == nullptr) return Die("no big.bin");
    uint8_t entry[na::kIndexEntrySize];
    na::EncodeIndexEntry(big->index, entry);
    pf::FileHandle f =
        pf::FileOpen(path, pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
    bool ok = f != nullptr;
    for (int i = 0; ok && i < n; ++i) {
      const nqpack::ScannedSlot* dup = scan.Find("dup" + std::to_string(i));
      uint32_t done = 0;
      ok = dup != nullptr && pf::FileSeek(f, dup->hash.indexEntryOffset, pf::kFileBegin, nullptr) &&
           pf::FileWrite(f, entry, sizeof(entry), &done) && done == sizeof(entry);
    }
    if (f) pf::FileClose(f);
    return ok ? 0 : Die("cannot rewrite the entries");
  }
  if (mode == "loop") {
    if (!Build(path, {"ok.bin", "loop.bin"}, argv[3], 8)) return Die("cannot build");
    nqpack::ArchiveScan scan;
    std::string error;
    if (!nqpack::ScanArchive(path, 0, false, &scan, &error)) return Die(error);
    const nqpack::ScannedSlot* loop = scan.Find("loop.bin");
    if (loop == nullptr || loop->chain.size() < 2) return Die("loop.bin needs two blocks");
    na::FileIndexEntry entry = loop->index;
    entry.uncompressedSize += 1000 * na::kBlockSize;
    entry.blockCount += 1000;
    na::BlockHeader first = loop->chain[0].header;
    first.nextBlockOffset = loop->chain[0].offset;
    uint8_t e[na::kIndexEntrySize], b[na::kBlockHeaderSize];
    na::EncodeIndexEntry(entry, e);
    na::EncodeBlockHeader(first, b);
    pf::FileHandle f =
        pf::FileOpen(path, pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
    uint32_t done = 0;
    bool ok = f != nullptr &&
              pf::FileSeek(f, loop->hash.indexEntryOffset, pf::kFileBegin, nullptr) &&
              pf::FileWrite(f, e, sizeof(e), &done) && done == sizeof(e) &&
              pf::FileSeek(f, loop->chain[0].offset, pf::kFileBegin, nullptr) &&
              pf::FileWrite(f, b, sizeof(b), &done) && done == sizeof(b);
    if (f) ok = pf::FileClose(f) && ok;
    return ok ? 0 : Die("cannot rewrite loop.bin");
  }
  if (mode == "crash") {
    nqArchive* a = new nqArchive;
    if (!a->EditArchive(path, 0)) return Die("cannot edit");
    for (int i = 3; i < argc; ++i) {
      if (!a->AddFile(path, argv[i], nullptr, nullptr)) return Die("cannot add");
    }
    std::fflush(nullptr);
    std::_Exit(0);  // no clean-up at all, as when the process is killed
  }
  if ((mode == "grow" || mode == "header") && argc == 4) {
    // Found as the tool finds it, with a size that may already disagree.
    nqpack::ArchiveScan scan;
    std::string error;
    if (!nqpack::ScanArchive(path, 0, true, &scan, &error)) return Die(error);
    const uint32_t n = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    pf::FileHandle f =
        pf::FileOpen(path, pf::kGenericRead | pf::kGenericWrite, 0, pf::kOpenExisting);
    if (f == nullptr) return Die("cannot open it");
    uint8_t word[4];
    uint32_t done = 0;
    bool ok;
    if (mode == "header") {
      na::StoreLE32(word, scan.header.archiveSize + n);
      ok = pf::FileSeek(f, int64_t{scan.base} + 16, pf::kFileBegin, nullptr) &&
           pf::FileWrite(f, word, 4, &done) && done == 4;
    } else if (scan.base == 0) {
      ok = pf::FileSeek(f, static_cast<int64_t>(scan.fileSize + n), pf::kFileBegin, nullptr) &&
           pf::FileSetEnd(f);
    } else {
      // As the writer grows an embedded archive: the trailer goes to the new end, the
      // old one stays behind as room.
      na::StoreLE32(word, scan.base);
      ok = pf::FileSeek(f, static_cast<int64_t>(scan.fileSize - 4 + n), pf::kFileBegin, nullptr) &&
           pf::FileWrite(f, word, 4, &done) && done == 4;
    }
    ok = pf::FileClose(f) && ok;
    return ok ? 0 : Die("cannot write it");
  }
  return Die("unknown mode " + mode);
}
