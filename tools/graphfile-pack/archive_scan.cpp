/*
 * Finds an archive inside a file and reads its layout. ScanArchive picks the base by trying
 * candidates with HeaderAt and SizeFits, loads both tables with one read, then lets WalkChain
 * follow the blocks of each used slot. Damage inside a slot does not fail the scan: it shows as
 * indexValid or chainComplete left false. ReferencedEnd and Find work on the filled result, so
 * ScanArchive has to succeed first.
 */
#include "archive_scan.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/file.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace nqpack {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& path)
      : file_(pf::FileOpen(path.c_str(), pf::kGenericRead, pf::kFileShareRead | pf::kFileShareWrite,
                           pf::kOpenExisting)) {}
  ~Reader() {
    if (file_) pf::FileClose(file_);
  }
  bool ok() const { return file_ != nullptr; }
  uint64_t Size() {
    uint64_t s = 0;
    pf::FileGetSize(file_, &s);
    return s;
  }
  bool ReadAt(uint64_t at, void* out, uint32_t count) {
    uint32_t done = 0;
    return pf::FileSeek(file_, static_cast<int64_t>(at), pf::kFileBegin, nullptr) &&
           pf::FileRead(file_, out, count, &done) && done == count;
  }

 private:
  pf::FileHandle file_;
};

// Writes *h before checking it, so *h counts only after true. The tables must follow the header
// without gaps, which lets ScanArchive load them in one read, and the file-size test bounds the
// slot count before that buffer is allocated.
bool HeaderAt(Reader& r, uint64_t at, ArchiveHeader* h) {
  uint8_t bytes[kHeaderSize];
  if (!r.ReadAt(at, bytes, kHeaderSize)) return false;
  *h = DecodeHeader(bytes);
  return h->headerSize == kHeaderSize && h->magic == kArchiveMagic &&
         h->version == kArchiveVersion && h->hashTableCount == h->fileIndexCount &&
         h->hashTableOffset == kHeaderSize &&
         h->fileIndexOffset == kHeaderSize + kHashEntrySize * h->hashTableCount &&
         at + DataAreaOffset(h->hashTableCount) <= r.Size();
}

bool SizeFits(const ArchiveHeader& h, uint32_t base, uint64_t fileSize) {
  // The subtraction wraps when the file is shorter than base plus trailer, but the return tests
  // that first and does not compare the wrapped value. For a base of 600 in a 1000-byte file the
  // archive must be 400 - kTrailerSize bytes.
  const uint64_t want = base == 0 ? fileSize : fileSize - base - kTrailerSize;
  return (base == 0 || fileSize >= uint64_t{base} + kTrailerSize) && h.archiveSize == want;
}

void WalkChain(Reader& r, const ArchiveScan& scan, ScannedSlot* s) {
  const uint64_t dataStart = scan.DataStart();
  const uint64_t dataEnd = scan.fileSize - scan.base;  // the file bounds every read
  // As the reader counts them: no more blocks than the size needs.
  const uint32_t needed =
      static_cast<uint32_t>((uint64_t{s->index.uncompressedSize} + kBlockSize - 1) / kBlockSize);
  const uint32_t blocks = std::min(s->index.blockCount, needed);
  std::set<uint32_t> seen;
  uint32_t at = s->index.firstBlockOffset;
  uint64_t total = 0;
  s->chainComplete = blocks == 0;  // the reader uses no block of an empty member
  for (uint32_t k = 0; k < blocks && at >= kMinBlockOffset; ++k) {
    // `at` and dataEnd both count from the archive's base, so the base is added only for the read
    // below. The sum is 64-bit, since an offset near the top of 32 bits would wrap.
    if (at < dataStart || uint64_t{at} + kBlockHeaderSize > dataEnd || !seen.insert(at).second) {
      return;
    }
    uint8_t bytes[kBlockHeaderSize];
    if (!r.ReadAt(uint64_t{scan.base} + at, bytes, kBlockHeaderSize)) return;
    const BlockHeader h = DecodeBlockHeader(bytes);
    const bool last = k + 1 == blocks;
    // With a size of 2 * kBlockSize + 10 the three blocks must hold kBlockSize, kBlockSize and 10
    // bytes.
    const uint32_t want = last ? s->index.uncompressedSize - k * kBlockSize : kBlockSize;
    if (h.uncompressedSize != want || h.storedSize > kBlockSize ||
        uint64_t{at} + kBlockHeaderSize + h.storedSize > dataEnd) {
      return;
    }
    s->chain.push_back({at, h});
    total += h.uncompressedSize;
    if (last) {
      // A last block that still names a next one leaves the chain incomplete, though its blocks
      // stay listed.
      s->chainComplete = h.nextBlockOffset < kMinNextOffset && total == s->index.uncompressedSize;
      return;
    }
    at = h.nextBlockOffset;
  }
}

}  // namespace

// `skip` is compared by address, so it must point into `used`, as a result of Find does.
uint64_t ArchiveScan::ReferencedEnd(const ScannedSlot* skip) const {
  uint64_t end = DataStart();
  for (const ScannedSlot& s : used) {
    if (&s == skip) continue;
    for (const ScannedBlock& b : s.chain) {
      end = std::max(end, uint64_t{b.offset} + kBlockHeaderSize + b.header.storedSize);
    }
  }
  return end;
}

const ScannedSlot* ArchiveScan::Find(const std::string& name) const {
  const HashPair p = HashNamePair(keys, name.c_str());
  for (const ScannedSlot& s : used) {
    if (s.hash.hash1 == p.hash1 && s.hash.hash2 == p.hash2) return &s;
  }
  return nullptr;
}

bool ScanArchive(const std::string& path, uint32_t base, bool lenient, ArchiveScan* scan,
                 std::string* error) {
  *scan = ArchiveScan();
  Reader r(path);
  if (!r.ok()) {
    *error = "cannot open it";
    return false;
  }
  scan->fileSize = r.Size();
  InitHashKeyTable(&scan->keys);
  ArchiveHeader h;
  bool found = false;
  std::vector<uint32_t> candidates;
  if (base != 0) {
    candidates.push_back(base);
  } else {
    // Base 0 goes first, so a file that starts with a fitting header is not read as an embedded
    // archive, whatever its last 4 bytes say.
    candidates.push_back(0);
    uint8_t tail[4];
    if (scan->fileSize >= 4 && r.ReadAt(scan->fileSize - 4, tail, 4)) {
      const uint32_t t = LoadLE32(tail);
      if (t != 0 && t < scan->fileSize) candidates.push_back(t);
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const uint32_t c = candidates[i];
    if (HeaderAt(r, c, &h) && (lenient || SizeFits(h, c, scan->fileSize))) {
      scan->base = c;
      scan->baseFrom = base != 0 ? BaseFrom::kGiven
                       : i == 0  ? BaseFrom::kStart
                                 : BaseFrom::kTrailer;
      found = true;
      break;
    }
  }
  if (!found && lenient && base == 0) {
    // An edit cut short leaves no trailer: look for the header itself.
    std::vector<uint8_t> chunk(1 << 16);
    // Chunks overlap by 8 bytes, so the two words tested below are not missed at a boundary: a
    // pair at 65529 does not fit in the first chunk and turns up at index 1 of the second, which
    // starts at 65528.
    for (uint64_t at = 0; !found && at < scan->fileSize; at += chunk.size() - 8) {
      const uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), scan->fileSize - at));
      if (n < 8 || !r.ReadAt(at, chunk.data(), n)) break;
      for (uint32_t i = 0; i + 8 <= n && !found; ++i) {
        if (LoadLE32(&chunk[i]) == kHeaderSize && LoadLE32(&chunk[i + 4]) == kArchiveMagic &&
            at + i <= 0xFFFFFFFFu && HeaderAt(r, at + i, &h)) {
          scan->base = static_cast<uint32_t>(at + i);
          scan->baseFrom = BaseFrom::kSearch;
          found = true;
        }
      }
      if (n < chunk.size()) break;
    }
  }
  if (!found) {
    *error = "it holds no archive (no valid header)";
    return false;
  }
  scan->header = h;
  scan->sizeMatches = SizeFits(h, scan->base, scan->fileSize);

  const uint32_t n = h.hashTableCount;
  std::vector<uint8_t> tables(static_cast<size_t>(n) * kSlotSize);
  if (n > 0 && !r.ReadAt(uint64_t{scan->base} + kHeaderSize, tables.data(),
                         static_cast<uint32_t>(tables.size()))) {
    *error = "its tables cannot be read";
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const HashTableEntry e = DecodeHashEntry(&tables[size_t{i} * kHashEntrySize]);
    if (e.used == 0) continue;
    ScannedSlot s = {};
    s.slot = i;
    s.hash = e;
    // For an offset below the index table this wraps, and the first test below rejects it. An
    // offset 3 entries into the table gives index 3, which needs n above 3.
    const uint64_t rel = uint64_t{e.indexEntryOffset} - h.fileIndexOffset;
    if (e.indexEntryOffset >= h.fileIndexOffset && rel % kIndexEntrySize == 0 &&
        rel / kIndexEntrySize < n) {
      s.indexValid = true;
      s.index = DecodeIndexEntry(&tables[size_t{n} * kHashEntrySize + rel]);
      WalkChain(r, *scan, &s);
    }
    // A slot with a bad index entry is kept too, so callers can see the damage.
    scan->used.push_back(std::move(s));
  }
  return true;
}

}  // namespace nqpack
