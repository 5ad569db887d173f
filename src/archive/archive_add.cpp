// Adding members: one piece of 65536 bytes at a time, coded, digested and appended as a
// block; then the member's two entries and its file-list record.
//
// A store changes the archive in this order: every block (each complete before the
// previous block is linked to it), the FileIndexEntry, then the HashTableEntry, which
// is what makes the slot live. A store stopped anywhere therefore leaves either the
// whole member or blocks that nothing references; never an entry whose chain
// disagrees with it. What a store is refused for is known before any block is written:
// a name already there, a full table (kErrorCannotMake), a source of 4 GiB or more, or
// an archive that could pass 4 GiB - 1 with this member (kErrorFileTooLarge, reckoned
// with every block at its largest). A source that gives fewer bytes than its size said
// fails the store (kErrorHandleEof) before any entry is written.
//
// The last block's offset stays in the write cursor, so an append costs the same at any
// length of the member; the chain on disk is the same as a walk to the end would make.
// One 65536-byte read buffer per store and the object's work buffer serve every piece.
#include <algorithm>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/md5.h"
#include "archive/memory_file.h"
#include "diagnostics/report.h"
#include "platform/alloc.h"
#include "platform/autolock.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/time.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

// The most bytes a member of `blocks` blocks can take in the data area.
uint64_t LargestStored(uint64_t blocks) { return blocks * (kBlockHeaderSize + kBlockSize); }

// The block count of a source of `size` bytes (below 4 GiB).
uint32_t BlocksOf(uint64_t size) { return BlocksFor(static_cast<uint32_t>(size)); }

nqFileTime FromSystemTime(const pf::SystemTime& t) {
  return nqFileTime{t.year, t.month,  t.dayOfWeek, t.day,
                    t.hour, t.minute, t.second,    t.milliseconds};
}

// A source's time: its last-write time in UTC, or the current time when that cannot be
// had.
nqFileTime SourceTime(pf::FileHandle file) {
  pf::FileTime written = 0;
  pf::SystemTime t{};
  if (!pf::FileGetLastWriteTime(file, &written) || !pf::FileTimeToSystemTime(written, &t)) {
    pf::CurrentSystemTimeUtc(&t);
  }
  return FromSystemTime(t);
}

// Keeps the thread's last error across clean-up calls that may change it.
class ErrorKeeper {
 public:
  ErrorKeeper() : error_(pf::GetThreadError()) {}
  ~ErrorKeeper() { pf::SetThreadError(error_); }

 private:
  uint32_t error_;
};

// The two kinds of source a store reads. Each gives exactly the bytes asked for, or
// fails: a source that has fewer left than its size said fails with kErrorHandleEof.
bool ReadFilePiece(void* source, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  if (!pf::FileRead(static_cast<pf::FileHandle>(source), buffer, count, &done)) return false;
  if (done == count) return true;
  pf::SetThreadError(pf::kErrorHandleEof);  // the file shrank while it was stored
  return false;
}

bool ReadMemoryPiece(void* source, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  if (static_cast<MemoryFile*>(source)->Read(buffer, count, &done) && done == count) return true;
  pf::SetThreadError(pf::kErrorHandleEof);
  return false;
}

// The record itself when it can take members; else null, with kErrorFileNotFound for
// no record and kErrorFileReadOnly for one opened by OpenArchive.
ArchiveRecord* Writable(ArchiveRecord* record) {
  if (record == nullptr) {
    pf::SetThreadError(pf::kErrorFileNotFound);
    return nullptr;
  }
  if (record->readOnly != 0) {
    pf::SetThreadError(pf::kErrorFileReadOnly);
    return nullptr;
  }
  return record;
}

}  // namespace

// ---- Blocks -----------------------------------------------------------------------------

ArchiveRecord* nqArchive::WritableRecordOf(const MemberHandle* cursor) {
  return Writable(RecordOf(cursor));
}

ArchiveRecord* nqArchive::EditedRecordByPath(const char* path) {
  return Writable(FindArchiveByPath(path));
}

bool nqArchive::AppendBlock(ArchiveRecord* record, MemberHandle* cursor, uint8_t compressed,
                            uint32_t uncompressedSize, const uint8_t* payload,
                            uint32_t storedSize) {
  cursor->currentBlock = 0;
  // Every block but a member's last holds 65536 bytes; after a shorter one the member
  // is complete, and a further block would make it unreadable.
  if (cursor->position % kBlockSize != 0) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  if (uint64_t{cursor->position} + uncompressedSize > 0xFFFFFFFFull) {
    pf::SetThreadError(pf::kErrorFileTooLarge);
    return false;
  }
  if (!EnsureRoom(record, uint64_t{kBlockHeaderSize} + storedSize)) {
    if (pf::GetThreadError() != pf::kErrorFileTooLarge) pf::SetThreadError(pf::kErrorDiskFull);
    return false;
  }
  const uint32_t at = record->archiveSize;
  BlockHeader header = {};
  header.compressed = compressed;
  header.uncompressedSize = uncompressedSize;
  header.storedSize = storedSize;
  header.nextBlockOffset = 0;
  uint8_t raw[kBlockHeaderSize];
  EncodeBlockHeader(header, raw);
  bool ok = WriteArchiveData(record, at, raw, kBlockHeaderSize) != 0 &&
            WriteArchiveData(record, at + kBlockHeaderSize, payload,
                             static_cast<int32_t>(storedSize)) != 0;
  // The new block is whole on disk; only now does the chain point at it.
  if (ok && cursor->firstBlock >= kMinBlockOffset) {
    uint8_t link[4];
    StoreLE32(link, at);
    ok = WriteArchiveData(record, cursor->lastBlock + 12, link, sizeof link) != 0;
  }
  if (!ok) {
    pf::SetThreadError(pf::kErrorDiskFull);
    return false;
  }
  if (cursor->firstBlock < kMinBlockOffset) cursor->firstBlock = at;
  cursor->lastBlock = at;
  cursor->position += uncompressedSize;
  ++cursor->blockCount;
  return true;
}

bool nqArchive::AppendPiece(ArchiveRecord* record, MemberHandle* cursor, const uint8_t* data,
                            uint32_t count, Md5Context* md5) {
  if (workBuffer_ == nullptr) {
    pf::SetThreadError(pf::kErrorNotEnoughMemory);
    return false;
  }
  uint32_t stored = 0;
  const uint8_t* payload = workBuffer_;
  uint8_t compressed = kBlockCompressed;
  switch (deflater_.Deflate(data, count, workBuffer_, &stored)) {
    case BlockDeflater::Result::kCompressed:
      break;
    case BlockDeflater::Result::kPlain:
      payload = data;
      stored = count;
      compressed = 0;
      break;
    case BlockDeflater::Result::kFailed:
      return false;
  }
  // The digest takes the payload only once it is in: a refused block leaves it as it was.
  if (!AppendBlock(record, cursor, compressed, count, payload, stored)) return false;
  if (md5 != nullptr) Md5Update(md5, payload, stored);
  return true;
}

bool nqArchive::AppendMemberBlock(MemberHandle* cursor, const void* data, uint32_t count,
                                  Md5Context* md5) {
  if (cursor == nullptr || data == nullptr || count > kBlockSize) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  if (count == 0) return true;
  nqAutoLock lock(&lock_);
  cursor->currentBlock = 0;
  ArchiveRecord* record = WritableRecordOf(cursor);
  if (record == nullptr) return false;
  return AppendPiece(record, cursor, static_cast<const uint8_t*>(data), count, md5);
}

// ---- Parallel packing -----------------------------------------------------------------

bool nqArchive::BeginMember(MemberHandle* cursor) {
  if (cursor == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  nqAutoLock lock(&lock_);
  std::memset(cursor, 0, sizeof *cursor);
  return WritableRecordOf(cursor) != nullptr;
}

bool nqArchive::AppendEncodedBlock(MemberHandle* cursor, const EncodedBlock& block,
                                   Md5Context* md5) {
  const size_t stored = block.payload.size();
  const bool plain = block.compressed == 0;
  if (cursor == nullptr || (block.compressed != 0 && block.compressed != kBlockCompressed) ||
      block.uncompressedSize == 0 || block.uncompressedSize > kBlockSize || stored == 0 ||
      stored > kBlockSize || (plain && stored != block.uncompressedSize)) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  nqAutoLock lock(&lock_);
  ArchiveRecord* record = WritableRecordOf(cursor);
  if (record == nullptr) return false;
  if (!AppendBlock(record, cursor, block.compressed, block.uncompressedSize, block.payload.data(),
                   static_cast<uint32_t>(stored))) {
    return false;
  }
  if (md5 != nullptr) Md5Update(md5, block.payload.data(), stored);
  return true;
}

bool nqArchive::FinishMember(MemberHandle* cursor, const char* name, const nqFileTime& time,
                             Md5Context* md5) {
  if (cursor == nullptr || name == nullptr || md5 == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  nqAutoLock lock(&lock_);
  ArchiveRecord* record = WritableRecordOf(cursor);
  if (record == nullptr) return false;
  const HashPair pair = HashNamePair(record->hashKeyTable, name);
  if (record->lookup.count(MemberKey(pair)) != 0) return false;
  const int64_t slot = FindFreeSlot(*record);
  if (slot < 0) {
    pf::SetThreadError(pf::kErrorCannotMake);
    return false;
  }
  FileIndexEntry entry = {};
  entry.used = 1;
  entry.uncompressedSize = cursor->position;
  entry.blockCount = cursor->blockCount;
  entry.firstBlockOffset = cursor->blockCount != 0 ? cursor->firstBlock : 0;
  Md5Finish(md5, entry.digest);
  std::memcpy(cursor->digest, entry.digest, sizeof entry.digest);
  entry.fileTime = time;
  return CommitMember(record, static_cast<uint32_t>(slot), pair, entry, name);
}

// ---- Entries ----------------------------------------------------------------------------

int64_t nqArchive::FindFreeSlot(const ArchiveRecord& record) const {
  for (uint32_t i = record.freeSlotHint; i < record.hashTableCount; ++i) {
    if (record.hashTable[i].used == 0 && record.foreignIndex.count(i) == 0) return i;
  }
  return -1;
}

bool nqArchive::CommitMember(ArchiveRecord* record, uint32_t slot, const HashPair& pair,
                             const FileIndexEntry& entry, const char* name) {
  const HashTableEntry hash{pair.hash1, pair.hash2, 1,
                            record->fileIndexOffset + kIndexEntrySize * slot};
  uint8_t rawIndex[kIndexEntrySize];
  uint8_t rawHash[kHashEntrySize];
  EncodeIndexEntry(entry, rawIndex);
  EncodeHashEntry(hash, rawHash);
  // The index entry first: the slot is free on disk until its hash entry says used.
  if (WriteArchiveData(record, hash.indexEntryOffset, rawIndex, kIndexEntrySize) == 0 ||
      WriteArchiveData(record, record->hashTableOffset + kHashEntrySize * slot, rawHash,
                       kHashEntrySize) == 0) {
    pf::SetThreadError(pf::kErrorDiskFull);
    return false;
  }
  record->hashTable[slot] = hash;
  record->fileIndex[slot] = entry;
  record->lookup.emplace(MemberKey(pair), &record->hashTable[slot]);
  record->freeSlotHint = slot + 1;

  // The file-list record; a failed write is not the member's failure.
  if (record->filelistFile != nullptr) {
    ErrorKeeper keep;
    char line[kFileListRecordSize] = {};
    std::strncpy(line, name, kMaxNameLength);
    uint32_t done = 0;
    if (pf::FileSeek(record->filelistFile, 0, pf::kFileEnd, nullptr)) {
      pf::FileWrite(record->filelistFile, line, kFileListRecordSize, &done);
    }
  }
  return true;
}

// ---- Storing ----------------------------------------------------------------------------

bool nqArchive::StoreFromSource(ArchiveRecord* record, const char* name, uint64_t size,
                                const nqFileTime& time, PieceReader read, void* source) {
  if (size > 0xFFFFFFFFull) {
    pf::SetThreadError(pf::kErrorFileTooLarge);
    return false;
  }
  const HashPair pair = HashNamePair(record->hashKeyTable, name);
  if (record->lookup.count(MemberKey(pair)) != 0) return false;  // already there
  const int64_t slot = FindFreeSlot(*record);
  if (slot < 0) {
    pf::SetThreadError(pf::kErrorCannotMake);
    return false;
  }
  const uint32_t blocks = BlocksOf(size);
  if (!EnsureRoom(record, LargestStored(blocks))) {
    if (pf::GetThreadError() != pf::kErrorFileTooLarge) pf::SetThreadError(pf::kErrorDiskFull);
    return false;
  }

  MemberHandle cursor;
  std::memset(&cursor, 0, sizeof cursor);
  Md5Context md5;
  Md5Start(&md5);
  if (blocks != 0) {
    uint8_t* piece = static_cast<uint8_t*>(pf::Allocate(kBlockSize));
    if (piece == nullptr) return false;
    uint64_t left = size;
    for (uint32_t k = 0; k < blocks; ++k) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kBlockSize));
      if (!read(source, piece, n) || !AppendPiece(record, &cursor, piece, n, &md5)) {
        pf::Free(piece);
        return false;
      }
      left -= n;
    }
    pf::Free(piece);
  }

  FileIndexEntry entry = {};
  entry.used = 1;
  entry.uncompressedSize = static_cast<uint32_t>(size);
  entry.blockCount = blocks;
  entry.firstBlockOffset = blocks != 0 ? cursor.firstBlock : 0;
  Md5Finish(&md5, entry.digest);
  entry.fileTime = time;
  return CommitMember(record, static_cast<uint32_t>(slot), pair, entry, name);
}

bool nqArchive::StoreOpenFile(ArchiveRecord* record, pf::FileHandle file, const char* name,
                              const nqFileTime* time) {
  if (record == nullptr || file == nullptr || name == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  if (record->readOnly != 0) {
    pf::SetThreadError(pf::kErrorFileReadOnly);
    return false;
  }
  uint64_t size = 0;
  if (!pf::FileSeek(file, 0, pf::kFileBegin, nullptr) || !pf::FileGetSize(file, &size)) {
    return false;
  }
  const nqFileTime when = time != nullptr ? *time : SourceTime(file);
  return StoreFromSource(record, name, size, when, ReadFilePiece, file);
}

bool nqArchive::StoreFileMember(ArchiveRecord* record, pf::FileHandle file, const char* name) {
  nqAutoLock lock(&lock_);
  return StoreOpenFile(record, file, name, nullptr);
}

bool nqArchive::StoreMemoryMember(ArchiveRecord* record, MemoryFile* memoryFile) {
  if (record == nullptr || memoryFile == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  nqAutoLock lock(&lock_);
  if (record->readOnly != 0) {
    pf::SetThreadError(pf::kErrorFileReadOnly);
    return false;
  }
  memoryFile->Seek(0);
  const uint32_t size = memoryFile->GetSize();
  if (size == 0) return false;  // an empty memory file is not stored
  return StoreFromSource(record, memoryFile->GetName(), size, memoryFile->GetTime(),
                         ReadMemoryPiece, memoryFile);
}

// ---- Adding ---------------------------------------------------------------------------------

namespace {

// The default member name: the source's base name and extension, under `directory`
// (already trimmed) when that is not empty. False (kErrorFilenameTooLong) when a path
// does not fit the 260-byte buffers.
bool DefaultMemberName(const char* source, const char* directory, char* name) {
  char canonical[pf::kMaxPath];
  if (!pf::CanonicalizePath(canonical, source)) {
    pf::SetThreadError(pf::kErrorFilenameTooLong);
    return false;
  }
  char base[pf::kMaxPath];
  char extension[pf::kMaxPath];
  pf::SplitPath(canonical, nullptr, nullptr, base, extension);
  char joined[pf::kMaxPath];
  if (directory[0] == '\0') {
    std::strcpy(joined, base);
  } else {
    if (!pf::CanonicalizePath(joined, directory)) {
      pf::SetThreadError(pf::kErrorFilenameTooLong);
      return false;
    }
    pf::RemoveTrailingBackslash(joined);
    if (!pf::AppendPath(joined, base)) {
      pf::SetThreadError(pf::kErrorFilenameTooLong);
      return false;
    }
  }
  std::string whole = std::string(joined) + extension;
  if (whole.size() > kMaxNameLength) whole.resize(kMaxNameLength);
  std::memcpy(name, whole.c_str(), whole.size() + 1);
  return true;
}

}  // namespace

bool nqArchive::AddFile(const char* archivePath, const char* sourcePath, const char* directory,
                        const char* memberName) {
  if (archivePath == nullptr || archivePath[0] == '\0' || sourcePath == nullptr ||
      sourcePath[0] == '\0') {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  char trimmed[260] = {};
  if (directory != nullptr) {
    std::strncpy(trimmed, directory, kMaxNameLength);
    TrimLeadingSeparators(trimmed);
  }
  if (!OpenArchive(archivePath, 0)) return false;
  char defaultName[260];
  if (memberName == nullptr) {
    if (!DefaultMemberName(sourcePath, trimmed, defaultName)) return false;
    memberName = defaultName;
  }
  if (void* existing = OpenMember(memberName, nullptr)) {
    CloseMember(existing);
    pf::SetThreadError(pf::kErrorFileExists);
    return false;
  }

  nqAutoLock lock(&lock_);
  ArchiveRecord* record = EditedRecordByPath(archivePath);
  if (record == nullptr) return false;
  pf::FileHandle source =
      pf::FileOpen(sourcePath, pf::kGenericRead, pf::kFileShareRead, pf::kOpenExisting);
  if (source == nullptr) {
    const uint32_t error = pf::GetThreadError();
    if (error == pf::kErrorSharingViolation) {
      ReportMessage(kReportError, "nqArchive::AddFile(%s) failed:Source file opened by other one!",
                    sourcePath);
    } else {
      ReportMessage(kReportError, "nqArchive::AddFile(%s):Open source file failed!(err:%d)",
                    sourcePath, static_cast<int>(error));
    }
    pf::SetThreadError(error);
    return false;
  }
  const bool stored = StoreOpenFile(record, source, memberName, nullptr);
  ErrorKeeper keep;
  pf::FileClose(source);
  return stored;
}

bool nqArchive::AddMemoryFile(const char* archivePath, MemoryFile* memoryFile) {
  if (archivePath == nullptr || archivePath[0] == '\0') {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  if (memoryFile == nullptr) {
    pf::SetThreadError(pf::kErrorInvalidParameter);
    return false;
  }
  if (!OpenArchive(archivePath, 0)) return false;
  if (void* existing = OpenMember(memoryFile->GetName(), nullptr)) {
    CloseMember(existing);
    pf::SetThreadError(pf::kErrorFileExists);
    return false;
  }
  nqAutoLock lock(&lock_);
  ArchiveRecord* record = EditedRecordByPath(archivePath);
  return record != nullptr && StoreMemoryMember(record, memoryFile);
}
