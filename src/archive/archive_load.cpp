// Loading an opened archive file into its record: the header at the record's base,
// checked against the layout and the file's size, the trailer's candidate base when
// there is no header at 0, and the two tables with the lookup map. OpenArchive and
// EditArchive open the file each in their own way and report in their own words; what
// they find in it is this.
#include <algorithm>

#include "archive/archive.h"
#include "platform/error.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

// The most bytes one ReadArchiveData call is asked for (its count is a signed 32-bit
// number); longer reads go in pieces.
constexpr uint32_t kReadPiece = 1u << 30;

// The size that archiveSize must have for an archive at `base` in a file of `fileSize`
// bytes; negative when the file cannot hold a trailer behind that base.
int64_t ExpectedArchiveSize(uint64_t fileSize, uint32_t base) {
  if (base == 0) return static_cast<int64_t>(fileSize);
  return static_cast<int64_t>(fileSize) - int64_t{base} - int64_t{kTrailerSize};
}

bool HeaderIsValid(const ArchiveHeader& h, int64_t expectedSize) {
  return h.headerSize == kHeaderSize && h.magic == kArchiveMagic && h.version == kArchiveVersion &&
         int64_t{h.archiveSize} == expectedSize && HeaderLayoutIsConsistent(h);
}

}  // namespace

nqArchive::LoadResult nqArchive::LoadRecord(ArchiveRecord* record, bool wholeTables,
                                            uint32_t* trailerBase) {
  pf::FileHandle file = record->file;
  const uint32_t offset = record->base;
  InitHashKeyTable(&record->hashKeyTable);
  // The move is made in 64 bits, so every base a 32-bit offset can name is reached.
  uint64_t reached = 0;
  if (!pf::FileSeek(file, offset, pf::kFileBegin, &reached) || reached != offset) {
    return LoadResult::kMoveFailed;
  }
  // A size that cannot be read matches no header.
  uint64_t fileSize = 0;
  if (!pf::FileGetSize(file, &fileSize)) fileSize = 0;
  const int64_t expected = ExpectedArchiveSize(fileSize, offset);

  uint8_t raw[kHeaderSize] = {};
  ReadArchiveData(record, raw, kHeaderSize);
  const ArchiveHeader header = DecodeHeader(raw);
  if (!HeaderIsValid(header, expected)) {
    if (offset == 0) {
      // The trailer: the file's last 4 bytes name the base of an embedded archive. The
      // second attempt has a nonzero base and so never looks for a trailer again.
      uint8_t tail[kTrailerSize] = {0xFF, 0xFF, 0xFF, 0xFF};
      uint32_t done = 0;
      if (fileSize >= kTrailerSize &&
          pf::FileSeek(file, static_cast<int64_t>(fileSize - kTrailerSize), pf::kFileBegin,
                       nullptr)) {
        pf::FileRead(file, tail, kTrailerSize, &done);
      }
      const uint32_t candidate = LoadLE32(tail);
      if (candidate != 0 && int64_t{candidate} < expected) {
        *trailerBase = candidate;
        return LoadResult::kTrailer;
      }
    }
    return LoadResult::kBadFormat;
  }

  record->reserved = header.reserved;
  record->hashTableOffset = header.hashTableOffset;
  record->fileIndexOffset = header.fileIndexOffset;
  record->hashTableCount = header.hashTableCount;
  record->fileIndexCount = header.fileIndexCount;
  record->flag = header.flag;
  record->archiveSize = header.archiveSize;
  record->opening = ++openings_;

  // Both tables lie inside archiveSize (checked above), so neither size wraps and
  // neither is larger than the file.
  const uint32_t hashBytes = kHashEntrySize * header.hashTableCount;
  const uint32_t indexBytes = kIndexEntrySize * header.fileIndexCount;
  record->hashTable = static_cast<HashTableEntry*>(pool_.AllocM(hashBytes));
  record->fileIndex = static_cast<FileIndexEntry*>(pool_.AllocM(indexBytes));
  if (record->hashTable == nullptr || record->fileIndex == nullptr) {
    pool_.FreeM(record->hashTable);
    pool_.FreeM(record->fileIndex);
    record->hashTable = nullptr;
    record->fileIndex = nullptr;
    return LoadResult::kNoMemory;
  }
  // What was not read stays zero, a free slot: a reader takes that; a writer may not,
  // or it would put new members over the ones it did not see.
  auto readTable = [&](void* into, uint32_t bytes) {
    uint8_t* p = static_cast<uint8_t*>(into);
    while (bytes != 0) {
      const uint32_t piece = std::min(bytes, kReadPiece);
      const uint32_t got = ReadArchiveData(record, p, static_cast<int32_t>(piece));
      if (got != piece) return false;
      p += got;
      bytes -= got;
    }
    return true;
  };
  const bool whole =
      readTable(record->hashTable, hashBytes) && readTable(record->fileIndex, indexBytes);
  if (!whole && wholeTables) {
    pool_.FreeM(record->hashTable);
    pool_.FreeM(record->fileIndex);
    record->hashTable = nullptr;
    record->fileIndex = nullptr;
    return LoadResult::kUnreadTables;
  }

  // The tables were read as bytes; each entry becomes its decoded record in place.
  uint8_t* hashRaw = reinterpret_cast<uint8_t*>(record->hashTable);
  for (uint32_t i = 0; i < header.hashTableCount; ++i) {
    const HashTableEntry entry = DecodeHashEntry(hashRaw + uint64_t{kHashEntrySize} * i);
    record->hashTable[i] = entry;
    if (entry.used != 0) {
      record->lookup.emplace(MemberKey(HashPair{entry.hash1, entry.hash2}), &record->hashTable[i]);
    }
  }
  uint8_t* indexRaw = reinterpret_cast<uint8_t*>(record->fileIndex);
  for (uint32_t i = 0; i < header.fileIndexCount; ++i) {
    record->fileIndex[i] = DecodeIndexEntry(indexRaw + uint64_t{kIndexEntrySize} * i);
  }
  return LoadResult::kLoaded;
}
