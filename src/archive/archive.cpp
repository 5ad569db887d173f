// nqArchive: the object, opening and closing archives, finding members, and the small
// member and record operations. Reading member data is in archive_read.cpp, the
// header queries in archive_query.cpp, the write side in its own files.
#include "archive/archive.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/report.h"
#include "platform/alloc.h"
#include "platform/autolock.h"
#include "platform/error.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

// Copies at most 259 characters of `src` into the 260-byte `dst`, always terminated.
void CopyCut(char* dst, const char* src) {
  // A name of 300 characters keeps its first 259, with the terminator in dst[259]. `src` must not
  // be null.
  size_t n = std::strlen(src);
  if (n > kMaxNameLength) n = kMaxNameLength;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Folds ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65), and bytes above 127
// stay as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  // The loop stops at the shorter string's end, so this is true only when both ended together:
  // "ab" against "abc" compares '\0' with 'c'.
  return *a == *b;
}

}  // namespace

nqArchive::nqArchive()
    : workBuffer_(static_cast<uint8_t*>(pf::Allocate(kBlockSize))), openMembers_(0) {
  pool_.Init(0xFFFFFFFFu);
}

// The order matters: closing the archives hands their tables back to pool_, so the pool must
// outlive that step. workBuffer_ came from the platform allocator and returns there.
nqArchive::~nqArchive() {
  CloseAllArchives();
  pf::Free(workBuffer_);
  pool_.Destroy();
}

// ---- Record operations ----------------------------------------------------------------

bool nqArchive::MoveArchiveDataPointer(ArchiveRecord* record, uint32_t offset) {
  // `position` mirrors the file pointer relative to `base`, so consecutive reads need no seek.
  // With base 37, offset 100 means byte 137 of the file; the sum is made in 64 bits because two
  // 32-bit values can exceed 32 bits.
  if (record->position == offset) return true;
  const int64_t target = int64_t{record->base} + int64_t{offset};
  if (!pf::FileSeek(record->file, target, pf::kFileBegin, nullptr)) return false;
  record->position = offset;
  return true;
}

// May deliver fewer bytes than asked, so callers have to compare the result with `count`. The
// position advances by what was delivered, which lets MoveArchiveDataPointer skip the seek to the
// next byte.
uint32_t nqArchive::ReadArchiveData(ArchiveRecord* record, void* buffer, int32_t count) {
  if (buffer == nullptr || count < 0) return 0;
  uint32_t done = 0;
  if (!pf::FileRead(record->file, buffer, static_cast<uint32_t>(count), &done)) return 0;
  record->position += done;
  return done;
}

ArchiveRecord* nqArchive::FindArchiveByPath(const char* path) {
  if (path == nullptr) return nullptr;
  nqAutoLock lock(&lock_);
  char cut[260];
  CopyCut(cut, path);
  for (const auto& record : archives_) {
    if (EqualIgnoringCase(record->path, cut)) return record.get();
  }
  return nullptr;
}

// Works in place and strips any leading run of the three characters: "..\data\x.tga" becomes
// "data\x.tga". A name made of nothing else becomes empty.
void nqArchive::TrimLeadingSeparators(char* name) {
  size_t skip = 0;
  while (name[skip] == '.' || name[skip] == '/' || name[skip] == '\\') ++skip;
  // The ranges overlap, hence memmove; the extra byte carries the terminator along.
  if (skip != 0) std::memmove(name, name + skip, std::strlen(name + skip) + 1);
}

// ---- Opening and closing --------------------------------------------------------------

bool nqArchive::OpenArchive(const char* path, uint32_t offset) {
  // FindArchiveByPath and the trailer retry below take this lock again on the same thread, so it
  // must be re-entrant.
  nqAutoLock lock(&lock_);
  if (path == nullptr || path[0] == '\0') {
    ReportMessage(kReportWarning, "nqArchive::OpenArchive():Open null file!");
    return false;
  }
  auto record = std::make_unique<ArchiveRecord>();
  CopyCut(record->path, path);
  record->base = offset;
  // A path that is already open counts as success, and its record keeps the base it was opened
  // with; the new `offset` is ignored.
  if (FindArchiveByPath(record->path) != nullptr) return true;
  record->file = pf::FileOpen(path, pf::kGenericRead, pf::kFileShareRead, pf::kOpenExisting);
  if (record->file == nullptr) {
    ReportMessage(kReportError, "nqArchive::OpenArchive(%s):Open file failed!", path);
    return false;
  }
  uint32_t candidate = 0;
  const LoadResult loaded = LoadRecord(record.get(), false, &candidate);
  // Must come before the switch: the record does not reach archives_ on these paths, so nothing
  // later would close the file, and the trailer retry opens it afresh.
  if (loaded != LoadResult::kLoaded) pf::FileClose(record->file);
  switch (loaded) {
    case LoadResult::kLoaded:
      break;
    case LoadResult::kTrailer:
      // The trailer names another base. For an archive behind a 37-byte host prefix, opening at 0
      // leads to a second attempt at 37.
      return OpenArchive(path, candidate);
    case LoadResult::kBadFormat:
      ReportMessage(kReportError, "nqArchive::OpenArchive(%s):Invalid file version or bad format!",
                    path);
      return false;
    case LoadResult::kNoMemory:
      ReportMessage(kReportError, "nqArchive::OpenArchive(%s):AllocM failt!", path);
      return false;
    case LoadResult::kMoveFailed:
    case LoadResult::kUnreadTables:
      return false;
  }
  record->readOnly = 1;
  record->filelistFile = nullptr;
  // The index in archives_ becomes the archive number that member handles store, so records must
  // not be reordered or removed singly while handles exist.
  archives_.push_back(std::move(record));
  return true;
}

void nqArchive::ReleaseRecord(ArchiveRecord* record) {
  pf::FileClose(record->file);
  record->file = nullptr;
  record->path[0] = '\0';
  // The map's values point to hash table slots, so it is emptied before the tables are freed.
  record->lookup.clear();
  pool_.FreeM(record->hashTable);
  pool_.FreeM(record->fileIndex);
  record->hashTable = nullptr;
  record->fileIndex = nullptr;
}

void nqArchive::CloseAllArchives() {
  nqAutoLock lock(&lock_);
  for (const auto& record : archives_) {
    if (record->file == nullptr) continue;
    // Edits are finished first, because ReleaseRecord closes the file and frees the tables.
    if (record->readOnly == 0) FinishEdit(record.get());
    ReleaseRecord(record.get());
  }
  archives_.clear();
}

int32_t nqArchive::GetArchiveCount() {
  nqAutoLock lock(&lock_);
  return static_cast<int32_t>(archives_.size());
}

// ---- Lookup ---------------------------------------------------------------------------

const FileIndexEntry* nqArchive::IndexEntryOf(const ArchiveRecord& record,
                                              const HashTableEntry& slot) const {
  // In 64 bits, so that no offset wraps into the table.
  const int64_t from = int64_t{slot.indexEntryOffset} - int64_t{record.fileIndexOffset};
  // The offset must fall exactly on an entry: one before the table, or part way into an entry,
  // gives null.
  if (from < 0 || from % kIndexEntrySize != 0) return nullptr;
  const int64_t index = from / kIndexEntrySize;
  if (index >= int64_t{record.fileIndexCount}) return nullptr;
  return &record.fileIndex[index];
}

// Searches in opening order, so the archive opened first wins when several hold the name. Matching
// is by hash alone, computed anew with each archive's own key table. The caller holds the lock and
// passes a trimmed, upper-case name; the outputs are set only on success.
bool nqArchive::FindMember(const char* name, int32_t* archiveNumber, const FileIndexEntry** entry) {
  for (size_t i = 0; i < archives_.size(); ++i) {
    const ArchiveRecord& record = *archives_[i];
    if (record.file == nullptr) continue;
    const auto it = record.lookup.find(MemberKey(HashNamePair(record.hashKeyTable, name)));
    if (it == record.lookup.end()) continue;
    // A slot that names no entry of the index table holds no member.
    const FileIndexEntry* found = IndexEntryOf(record, *it->second);
    if (found == nullptr) continue;
    *archiveNumber = static_cast<int32_t>(i);
    *entry = found;
    return true;
  }
  return false;
}

// Turns a handle's stored number back into its record, or null once that archive is gone. The
// range test covers an emptied list, the `opening` test a list filled again.
ArchiveRecord* nqArchive::RecordOf(const MemberHandle* handle) {
  if (handle->archiveNumber < 0 || static_cast<size_t>(handle->archiveNumber) >= archives_.size()) {
    return nullptr;
  }
  ArchiveRecord* record = archives_[handle->archiveNumber].get();
  if (record->file == nullptr) return nullptr;
  // A reader kept past CloseAllArchives finds another archive under its number.
  if (handle->kind == 1 && handle->opening != record->opening) return nullptr;
  return record;
}

void* nqArchive::OpenMember(const char* name, uint32_t* storedSize) {
  if (storedSize != nullptr) *storedSize = 0;
  if (name == nullptr || name[0] == '\0') return nullptr;
  char key[260];
  CopyCut(key, name);
  // Wildcards are refused, since the lookup finds exact names only.
  if (std::strpbrk(key, "*?") != nullptr) return nullptr;
  TrimLeadingSeparators(key);
  for (char* p = key; *p != '\0'; ++p) *p = Upper(*p);

  nqAutoLock lock(&lock_);
  int32_t number = 0;
  const FileIndexEntry* entry = nullptr;
  if (!FindMember(key, &number, &entry)) return nullptr;
  MemberHandle* handle = static_cast<MemberHandle*>(pool_.AllocM(sizeof(MemberHandle)));
  if (handle == nullptr) return nullptr;
  ArchiveRecord* record = archives_[number].get();
  handle->archiveNumber = static_cast<int16_t>(number);
  handle->kind = 1;
  handle->uncompressedSize = entry->uncompressedSize;
  handle->fileTime = entry->fileTime;
  handle->blockCount = entry->blockCount;
  handle->currentBlock = entry->firstBlockOffset;
  handle->firstBlock = entry->firstBlockOffset;
  handle->opening = record->opening;
  handle->buffer = static_cast<uint8_t*>(pool_.AllocM(kBlockSize));
  // The most blocks this member can have here: what its size needs, no more than its
  // entry counts, and no more than fit into the data area at 17 bytes at least each (a
  // header and one payload byte; a chain that visits a block twice can never end).
  const uint64_t dataStart = DataAreaOffset(record->hashTableCount);
  const uint64_t dataBytes = record->archiveSize > dataStart ? record->archiveSize - dataStart : 0;
  // The smallest bound wins: a size needing 3 blocks, an entry counting 5 and 40 data bytes (40 /
  // 17 = 2) give a limit of 2.
  uint64_t limit = std::min<uint64_t>(BlocksFor(entry->uncompressedSize), entry->blockCount);
  limit = std::min<uint64_t>(limit, dataBytes / (kBlockHeaderSize + 1));
  handle->blockLimit = static_cast<uint32_t>(limit);
  handle->blocksKnown = (handle->firstBlock >= kMinBlockOffset && limit != 0) ? 1 : 0;
  ++openMembers_;

  if (storedSize != nullptr) {
    // The stored-size walk: every block that passes the chain checks, in chain order.
    uint32_t offset = handle->firstBlock;
    uint32_t total = 0;
    BlockHeader header;
    const uint32_t last = BlocksFor(handle->uncompressedSize);
    for (uint32_t k = 0; offset >= kMinBlockOffset && k < last; ++k) {
      if (!ReadBlockHeader(handle, record, k, offset, &header)) break;
      total += header.storedSize;
      // The last block's link is not followed. A member of three blocks has headers 0 to 2 read
      // and blocks 1 and 2 noted; a header that fails its checks ends the walk early, leaving the
      // sum so far.
      if (k + 1 == last) break;
      NoteBlock(handle, k + 1, header.nextBlockOffset);
      offset = header.nextBlockOffset;
    }
    *storedSize = total;
  }
  return handle;
}

// ---- Small member operations ----------------------------------------------------------

void nqArchive::CloseMember(void* member) {
  if (member == nullptr) return;
  nqAutoLock lock(&lock_);
  MemberHandle* handle = static_cast<MemberHandle*>(member);
  pool_.FreeM(handle->buffer);
  pool_.FreeM(handle->blockOffsets);
  if (handle->kind == 1) --openMembers_;
  pool_.FreeM(handle);
}

uint32_t nqArchive::GetMemberSize(void* member) {
  if (member == nullptr) return 0;
  nqAutoLock lock(&lock_);
  return static_cast<MemberHandle*>(member)->uncompressedSize;
}

uint32_t nqArchive::GetMemberPosition(void* member) {
  if (member == nullptr) {
    // Zero is also a valid position, so the thread error is what tells a null handle from a member
    // at its start.
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return 0;
  }
  nqAutoLock lock(&lock_);
  return static_cast<MemberHandle*>(member)->position;
}

uint32_t nqArchive::GetMemberBlockCount(void* member) {
  if (member == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return 0;
  }
  nqAutoLock lock(&lock_);
  return static_cast<MemberHandle*>(member)->blockCount;
}

bool nqArchive::GetMemberTime(void* member, nqFileTime* time) {
  if (member == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  nqAutoLock lock(&lock_);
  // A null `time` is allowed and still returns true.
  if (time != nullptr) *time = static_cast<MemberHandle*>(member)->fileTime;
  return true;
}

int32_t nqArchive::GetOpenMemberCount() {
  nqAutoLock lock(&lock_);
  return openMembers_;
}

void* nqArchive::AllocBufferCopy(int32_t size, const void* source) {
  // Refused before the cast, which would turn -1 into 4294967295.
  if (size < 0) return nullptr;
  void* block = pool_.AllocM(static_cast<uint32_t>(size));
  // With a null `source` the block is returned without anything copied into it.
  if (block != nullptr && source != nullptr) std::memcpy(block, source, static_cast<size_t>(size));
  return block;
}

// Takes blocks from AllocBufferCopy, which belong to pool_ and so must not go to another
// allocator.
void nqArchive::FreeBuffer(void* block) { pool_.FreeM(block); }
