// Editing: EditArchive opens one archive for writing as archive 0 and takes its old
// "(filelist)" out into a temporary "NEW" file; the end of the edit (FinishEdit, from
// CloseAllArchives) stores the collected list as the last member and brings the
// header's size and the trailer to their final values.
//
// What an edit keeps sound:
// - The file opens at every moment (see archive_create.cpp): taking the old list out
//   does not shorten the file; its blocks become room at the end of the archive, into
//   which the new members go, and only the end of the edit cuts what is left of it.
//   Its hash entry is cleared on disk at once, so that nothing names the old list once
//   new blocks begin to cover it. A process that stops mid-edit leaves an archive that
//   opens with every member whose add had returned; only the new list is missing, and
//   its records are still in the temporary file.
// - The old list's blocks are given up only when its chain is whole, runs without a
//   gap from a block inside the data area to the very end of the archive, was read in
//   full, and no other member has a block among them. Otherwise they stay where they
//   are, referenced by nothing, and the new members go behind them.
// - The temporary file is deleted on every way out of an edit except a process that
//   stops, for which it is kept on purpose.
//
// Two moments remain when the header's archiveSize does not match the file, so that a
// process stopped there (SIGKILL, TerminateProcess) leaves a file the open operations
// refuse. No order of calls closes them: an opener accepts only archiveSize = file
// size - base (- 4 for the trailer), and no single call changes both the file's size
// and the header. Both are kept short and rare, and both leave every member whose add
// had returned whole on disk, with its entries written:
// 1. Growing the room (nqArchive::GrowTo): the file has been made longer, the header
//    not yet. The file is longer than the header says; the bytes between are room
//    that nothing references. For an embedded archive the file already ends in a
//    trailer naming the base, and the old trailer's 4 bytes, at base + the header's
//    archiveSize, are part of the room. It happens only before a store's first block
//    (AddFile, AddMemoryFile, CopyMember, the final "(filelist)"), or before a block of
//    AppendEncodedBlock, and only when the room is used up; the room grows by half the
//    archive or 1 MiB at least, so an edit passes this moment a few times at most.
//    "(filelist)" is missing; its records are in the temporary file.
// 2. The end of an edit (UpdateArchiveFileSize): the room has been cut off (for an
//    embedded archive the trailer already stands right behind the data), the header's
//    size not yet rewritten. The file is shorter than the header says. The new
//    "(filelist)" is stored and the temporary file already deleted; the bytes are
//    exactly those of a finished edit except bytes 16-19 of the header.
// Both states are mended by the same rule: set archiveSize to the file's size - base
// (- 4 when base != 0, with the base read from the file's last 4 bytes); after 1 the
// room stays as bytes no member references, after 2 the archive is exactly as a
// finished edit leaves it. That is also why the end cuts the room before it writes the
// header, not after: the other order would leave the file longer than the header, and
// the rule would then keep the room behind the new list, where the next edit could no
// longer give the list up.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "diagnostics/report.h"
#include "platform/autolock.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/temp.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

constexpr char kFileListPrefix[] = "NEW";

void CopyCut(char* dst, const char* src) {
  size_t n = std::strlen(src);
  if (n > kMaxNameLength) n = kMaxNameLength;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Deletes the temporary file; once more should the first attempt fail (a scanner or
// indexer may hold it for a moment), so that it is not left behind.
void DeleteTemporary(const char* path) {
  if (path[0] == '\0') return;
  if (!pf::FileDelete(path)) pf::FileDelete(path);
}

}  // namespace

bool nqArchive::OldListEndsTheArchive(ArchiveRecord* record, MemberHandle* list,
                                      const FileIndexEntry& entry) {
  const uint32_t first = entry.firstBlockOffset;
  const uint32_t end = record->archiveSize;
  const uint32_t blocks = BlocksFor(entry.uncompressedSize);
  if (first < kMinBlockOffset || blocks == 0) return false;
  // The list's own chain: every block checked as a read checks it, each right behind
  // the one before, the last ending the archive.
  uint32_t at = first;
  for (uint32_t k = 0; k < blocks; ++k) {
    BlockHeader header;
    if (!ReadBlockHeader(list, record, k, at, &header)) return false;
    const uint64_t behind = uint64_t{at} + kBlockHeaderSize + header.storedSize;
    if (k + 1 == blocks) {
      if (behind != end) return false;
    } else {
      if (header.nextBlockOffset != behind) return false;
      at = header.nextBlockOffset;
    }
  }
  // No other member may have a block in [first, end): walk every other chain, as far
  // as its entry allows, one header at a time.
  const uint64_t dataStart = DataAreaOffset(record->hashTableCount);
  const uint64_t dataBytes = end > dataStart ? end - dataStart : 0;
  const FileIndexEntry* own = &entry;
  int owners = 0;
  for (uint32_t i = 0; i < record->hashTableCount; ++i) {
    const HashTableEntry& slot = record->hashTable[i];
    if (slot.used == 0) continue;
    const FileIndexEntry* other = IndexEntryOf(*record, slot);
    if (other == nullptr) continue;
    if (other == own) {
      // A second name for the list's entry reads the list's blocks as its own.
      if (++owners > 1) return false;
      continue;
    }
    uint64_t limit = std::min<uint64_t>(BlocksFor(other->uncompressedSize), other->blockCount);
    limit = std::min<uint64_t>(limit, dataBytes / (kBlockHeaderSize + 1));
    uint32_t block = other->firstBlockOffset;
    for (uint64_t k = 0; k < limit && block >= kMinBlockOffset; ++k) {
      uint8_t raw[kBlockHeaderSize];
      if (!MoveArchiveDataPointer(record, block) ||
          ReadArchiveData(record, raw, kBlockHeaderSize) != kBlockHeaderSize) {
        // Unreadable here means outside the file; its bytes are not the list's.
        if (block < end && uint64_t{block} + kBlockHeaderSize > first) return false;
        break;
      }
      const BlockHeader header = DecodeBlockHeader(raw);
      const uint64_t behind = uint64_t{block} + kBlockHeaderSize + header.storedSize;
      if (block < end && behind > first) return false;
      if (header.nextBlockOffset < kMinNextOffset) break;
      block = header.nextBlockOffset;
    }
  }
  return true;
}

void nqArchive::SetFileListTime(const nqFileTime* time) {
  nqAutoLock lock(&lock_);
  fileListTimeSet_ = time != nullptr;
  fileListTime_ = time != nullptr ? *time : nqFileTime{};
}

void nqArchive::DropEditRecord(ArchiveRecord* record) {
  if (record->filelistFile != nullptr) {
    pf::FileClose(record->filelistFile);
    record->filelistFile = nullptr;
  }
  DeleteTemporary(record->filelistPath);
  record->filelistPath[0] = '\0';
  ReleaseRecord(record);
  archives_.erase(
      std::remove_if(archives_.begin(), archives_.end(),
                     [&](const std::unique_ptr<ArchiveRecord>& r) { return r.get() == record; }),
      archives_.end());
}

bool nqArchive::EditArchive(const char* path, uint32_t offset) {
  nqAutoLock lock(&lock_);
  if (path == nullptr || path[0] == '\0') {
    ReportMessage(kReportWarning, "nqArchive::OpenArchive():Open null file!");
    return false;
  }
  CloseAllArchives();

  auto owned = std::make_unique<ArchiveRecord>();
  ArchiveRecord* record = owned.get();
  CopyCut(record->path, path);
  record->base = offset;
  record->file = pf::FileOpen(path, pf::kGenericRead | pf::kGenericWrite, pf::kFileShareRead,
                              pf::kOpenExisting);
  if (record->file == nullptr) {
    ReportMessage(kReportError, "nqArchive::EditArchive(%s):Open file failed!", path);
    return false;
  }
  uint32_t candidate = 0;
  const LoadResult loaded = LoadRecord(record, true, &candidate);
  if (loaded != LoadResult::kLoaded) pf::FileClose(record->file);
  switch (loaded) {
    case LoadResult::kLoaded:
      break;
    case LoadResult::kTrailer:
      return EditArchive(path, candidate);
    case LoadResult::kBadFormat:
      ReportMessage(kReportError, "nqArchive::EditArchive(%s):Invalid file version or bad format!",
                    path);
      return false;
    case LoadResult::kNoMemory:
      ReportMessage(kReportError, "nqArchive::OpenArchive(%s):AllocM failed!", path);
      return false;
    case LoadResult::kUnreadTables:
      ReportMessage(kReportError, "nqArchive::EditArchive(%s):Read file failed!", path);
      return false;
    case LoadResult::kMoveFailed:
      return false;
  }
  record->reservedEnd = record->archiveSize;
  record->readOnly = 0;
  for (uint32_t i = 0; i < record->hashTableCount; ++i) {
    if (record->hashTable[i].used == 0) continue;
    const FileIndexEntry* entry = IndexEntryOf(*record, record->hashTable[i]);
    if (entry != nullptr && entry != &record->fileIndex[i]) {
      record->foreignIndex.insert(static_cast<uint32_t>(entry - record->fileIndex));
    }
  }

  // The filelist file, in the temporary directory ("." when there is none).
  char directory[pf::kMaxPath];
  const uint32_t length = pf::GetTempDirectory(pf::kMaxPath, directory);
  if (length == 0 || length >= static_cast<uint32_t>(pf::kMaxPath)) std::strcpy(directory, ".");
  if (pf::MakeTempFileName(directory, kFileListPrefix, 0, record->filelistPath) != 0) {
    record->filelistFile = pf::FileOpenTemporary(record->filelistPath);
  }
  if (record->filelistFile == nullptr) {
    DeleteTemporary(record->filelistPath);
    record->filelistPath[0] = '\0';
    ReleaseRecord(record);
    ReportMessage(kReportError, "nqArchive::EditArchive(%s):Open file failed!", path);
    return false;
  }
  archives_.push_back(std::move(owned));

  // The old file list: its records go into the filelist file, its slot becomes free.
  const HashPair listPair = HashNamePair(record->hashKeyTable, kFileListName);
  const auto found = record->lookup.find(MemberKey(listPair));
  if (found == record->lookup.end()) return true;
  HashTableEntry* listSlot = found->second;
  const FileIndexEntry* listEntry = IndexEntryOf(*record, *listSlot);
  bool mayCut = false;
  if (listEntry != nullptr) {
    MemberHandle* list = static_cast<MemberHandle*>(OpenMember(kFileListName, nullptr));
    if (list == nullptr) {
      // The list is there but no handle could be had: an edit now would lose it.
      DropEditRecord(record);
      ReportMessage(kReportError, "nqArchive::OpenArchive(%s):AllocM failed!", path);
      return false;
    }
    bool whole = true;
    for (;;) {
      uint8_t line[kFileListRecordSize] = {};
      uint32_t count = kFileListRecordSize;
      if (!ReadMember(list, line, &count)) {
        whole = false;
        break;
      }
      if (count == 0) break;
      uint32_t done = 0;
      if (!pf::FileWrite(record->filelistFile, line, kFileListRecordSize, &done) ||
          done != kFileListRecordSize) {
        CloseMember(list);
        DropEditRecord(record);
        ReportMessage(kReportError, "nqArchive::EditArchive(%s):Write filelist File failed", path);
        return false;
      }
    }
    mayCut = whole && OldListEndsTheArchive(record, list, *listEntry);
    CloseMember(list);
  }

  // Forget the old list: on disk first (its hash entry, which is what makes it a
  // member), then in memory.
  const uint32_t slot = static_cast<uint32_t>(listSlot - record->hashTable);
  // The index entry is the list's alone only in a well-formed table: its own slot's,
  // and named by no other hash slot. Otherwise it is left as it is.
  const bool ownIndex =
      listEntry == &record->fileIndex[slot] && record->foreignIndex.count(slot) == 0;
  static const uint8_t kZero[kIndexEntrySize] = {};
  const bool cleared = WriteArchiveData(record, record->hashTableOffset + kHashEntrySize * slot,
                                        kZero, kHashEntrySize) != 0;
  if (cleared && ownIndex) {
    WriteArchiveData(record, record->fileIndexOffset + kIndexEntrySize * slot, kZero,
                     kIndexEntrySize);
  }
  if (cleared && mayCut) record->archiveSize = listEntry->firstBlockOffset;
  if (ownIndex) std::memset(&record->fileIndex[slot], 0, sizeof record->fileIndex[slot]);
  listSlot->used = 0;
  listSlot->indexEntryOffset = 0;
  record->lookup.erase(found);
  record->freeSlotHint = std::min(record->freeSlotHint, slot);
  return true;
}

void nqArchive::FinishEdit(ArchiveRecord* record) {
  if (record->filelistFile != nullptr) {
    StoreOpenFile(record, record->filelistFile, kFileListName,
                  fileListTimeSet_ ? &fileListTime_ : nullptr);
    pf::FileClose(record->filelistFile);
    record->filelistFile = nullptr;
    DeleteTemporary(record->filelistPath);
    record->filelistPath[0] = '\0';
  }
  // The data reaches the disk before the header that covers it is rewritten. Should
  // the flush fail, the header stays as it is: it already matches the file.
  if (!pf::FileFlush(record->file)) {
    ReportMessage(kReportError, "nqArchive::UpdateArchiveFileSize:FlushFileBuffers failed");
    return;
  }
  UpdateArchiveFileSize(record);
}
