// nqArchive: the archive object. It keeps a list of opened archives (archive files, or
// archives inside host files, in the layout of archive/format.h), finds members by name
// across all of them, hands out member handles and reads member data; it also creates
// archives, edits one archive at a time (adding, copying and listing members) and
// verifies members.
//
// Ownership: the object owns a heap pool (nqVRamMem, no limit) from which every table
// copy, member handle and block buffer comes, a 65536-byte work buffer that holds one
// block's stored payload at a time, and the records of its opened archives.
//
// Threads: one object may be shared between threads. Every public operation except
// AllocBufferCopy, FreeBuffer, TrimLeadingSeparators and the two creation operations
// takes the object's re-entrant lock for its whole run (OpenMember after preparing the
// name). A failure to take it throws kLockFailureStatus (platform/autolock.h). One
// member handle carries its own position and buffer and must not be used by two
// threads at once. Lock order: a file object's lock, then the archive's.
//
// Reports go to ReportMessage (diagnostics/report.h) with the exact texts documented at
// each operation; failures also leave a Win32 error number as the thread's last error
// where stated (platform/error.h).
//
// Outside bytes: an archive file is outside input. Opening checks every header field
// against the fixed layout and the file's size in 64-bit arithmetic before anything is
// allocated; a hash entry whose index offset is not a 48-byte step inside the file
// index table names no member; every walk along a block chain is bounded by the
// member's block count and the data area, and checks each block against the member's
// layout (65536 bytes for every block but the last, the last holding the rest, the
// chain ending there); a payload that does not inflate to its stated size fails the
// read with kErrorFileInvalid (1006). No malformed archive can make a read or write go
// outside a buffer, loop without bound, or deliver bytes that are not the member's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "archive/block_codec.h"
#include "archive/format.h"
#include "fileio/nq_file.h"
#include "memory/vram_mem.h"
#include "platform/file.h"
#include "platform/lock.h"

namespace nq::archive {
struct Md5Context;
}

class MemoryFile;

// One opened archive.
struct ArchiveRecord {
  nq::platform::FileHandle file = nullptr;          // null once closed
  nq::platform::FileHandle filelistFile = nullptr;  // writable archives only
  uint32_t reserved = 0;                            // the header's, copied, never used
  uint32_t hashTableOffset = 0;
  uint32_t fileIndexOffset = 0;
  uint32_t hashTableCount = 0;
  uint32_t fileIndexCount = 0;
  uint32_t readOnly = 0;     // 1 from OpenArchive, 0 from EditArchive
  uint32_t flag = 0;         // the header's
  uint32_t archiveSize = 0;  // grows as writers append blocks
  uint32_t position = 0;     // archive offset of the file pointer
  uint32_t base = 0;         // where the archive starts inside its file
  char path[260] = {};       // as given to the open operation, cut to 259 characters
  char filelistPath[260] = {};
  // Key MemberKey(hash1, hash2) -> the slot in hashTable; the lowest slot wins.
  std::map<int64_t, nq::archive::HashTableEntry*> lookup;
  nq::archive::HashTableEntry* hashTable = nullptr;  // hashTableCount entries, pool block
  nq::archive::FileIndexEntry* fileIndex = nullptr;  // fileIndexCount entries, pool block
  nq::archive::HashKeyTable hashKeyTable = {};
  // A writable archive's end on disk: during an edit the header's archiveSize (and the
  // trailer of an embedded archive) always say this, so that the file opens whenever a
  // process stops. archiveSize, where the next block goes, never passes it; the bytes
  // between are room taken ahead, referenced by nothing, and cut off when the edit
  // ends. 0 for read-only archives.
  uint32_t reservedEnd = 0;
  // Writable archives: no slot below this one is free (slots are taken lowest first).
  uint32_t freeSlotHint = 0;
  // Which opening of the object this record is (nqArchive::openings_ when it was
  // loaded): a reader's handle names it, so that one kept past CloseAllArchives reads
  // nothing from an archive opened later under the same number.
  uint32_t opening = 0;
  // Writable archives: the index slots that a used hash slot other than their own names
  // (a malformed table). Such a slot is never taken and its index entry never cleared,
  // so that no member's entry is written over. Empty for the archives writers make.
  std::set<uint32_t> foreignIndex;
};

// A member being read (kind 1, made by OpenMember) or written (kind 0, a write cursor
// of the storing operations). A block from the object's pool; refers to its archive by
// number, so it stays valid while further archives are opened, but must be closed
// before the archives are.
struct MemberHandle {
  int16_t archiveNumber;
  uint8_t kind;
  uint32_t uncompressedSize;
  nqFileTime fileTime;
  uint8_t digest[16];  // zero for readers; a writer's MD5 result
  uint32_t blockCount;
  uint32_t currentBlock;  // offset of the block buffered or to load next; 0 when exhausted
  uint32_t firstBlock;
  uint32_t position;  // read position; for a writer, bytes appended so far
  uint8_t* buffer;    // 65536 bytes from the pool, or null
  uint32_t valid;     // bytes of the current block that the buffer holds

  // Reader state beyond the above:
  uint32_t bufferedBlock;   // offset of the block the buffer holds now; 0 for none
  uint32_t bufferedNumber;  // its number in the chain (a looping chain may repeat one)
  uint32_t nextBlock;       // nextBlockOffset of the buffered block
  // The offsets of the member's blocks in chain order, as far as they are known
  // (blockOffsets[k] is block k); grown as blocks are visited, so that a seek costs
  // O(1) for any block already passed. A pool block of blockLimit entries, or null.
  uint32_t* blockOffsets;
  uint32_t blocksKnown;
  uint32_t blockLimit;  // the most blocks the member can have in this archive

  // Writer state: the offset of the member's last block so far, so that an append
  // links it to the new block without walking the chain.
  uint32_t lastBlock;

  // Readers (kind 1): ArchiveRecord::opening of the record the handle was made from.
  uint32_t opening;
};

class nqArchive final : public nqArchiveMembers {
 public:
  // Empty list; allocates the work buffer; creates the pool and initialises it with no
  // limit.
  nqArchive();
  // CloseAllArchives (which ends an edit), then frees the work buffer and destroys the
  // pool, which frees every handle still out.
  ~nqArchive();
  nqArchive(const nqArchive&) = delete;
  nqArchive& operator=(const nqArchive&) = delete;

  // ---- Opening, closing, lookup -------------------------------------------------------

  // Opens the archive of `path` for reading, at base `offset` (0: a plain archive file,
  // or one found through the file's trailer). 1 on success and when an archive of the
  // same path (letters A-Z and a-z alike) is already open; 0 on failure, with nothing
  // added. Reports:
  //   50  "nqArchive::OpenArchive():Open null file!"                  null or empty path
  //   100 "nqArchive::OpenArchive(%s):Open file failed!"
  //   100 "nqArchive::OpenArchive(%s):Invalid file version or bad format!"
  //   100 "nqArchive::OpenArchive(%s):AllocM failt!"
  // A header is valid when headerSize is 40, magic and version are right, archiveSize
  // is the file size (base 0) or file size - base - 4 (base != 0), and the counts and
  // table offsets hold the layout's values with both tables inside archiveSize. With
  // base 0 and no valid header, the file's last 4 bytes are tried once as the base.
  bool OpenArchive(const char* path, uint32_t offset);
  // Ends the edit of a writable archive (its file list stored, its header and trailer
  // brought up to date), then closes every archive; the list is empty afterwards.
  // Handles still out must not be used any more.
  void CloseAllArchives();
  int32_t GetArchiveCount();

  // ---- Members (nqArchiveMembers: what nqFile calls on the mounted archive) -----------
  // A member handle is a MemberHandle*.

  // The member of that name in the first opened archive that holds it, or null: for a
  // null, empty or wildcard ('*', '?') name, a name no archive holds, or when the pool
  // has no block for the handle. Leading '.', '/' and '\' are ignored and the letters
  // a-z match A-Z. With `storedSize`, it receives the member's bytes on disk without
  // block headers (0 first; only blocks that pass the chain checks are counted).
  // When the pool has no block buffer the handle is still returned, and reads fail.
  void* OpenMember(const char* name, uint32_t* storedSize) override;
  // Frees the handle and its buffers; null is ignored.
  void CloseMember(void* member) override;
  // uncompressedSize; 0 for null.
  uint32_t GetMemberSize(void* member) override;
  // Read position; null: last error kErrorInvalidParameter (87) and 0.
  uint32_t GetMemberPosition(void* member) override;
  // blockCount; null as GetMemberPosition.
  uint32_t GetMemberBlockCount(void* member);
  // Copies the member's time to *time and returns 1; null handle as GetMemberPosition.
  bool GetMemberTime(void* member, nqFileTime* time);

  // Delivers up to *count bytes from the read position and moves it; *count receives
  // the bytes delivered, fewer only at the member's end (then 0 on every later call).
  // A null destination asks how many bytes are left in the buffered block, without
  // moving. A null count returns 1. Returns 0 for a null handle, a handle without a
  // block buffer, and any block that fails to load: outside the data area, a size that
  // disagrees with the member's layout, a short read, or a payload that does not
  // inflate to exactly its stated size; the last error is then kErrorFileInvalid
  // (1006), and *count and the position cover the bytes delivered before the fault.
  bool ReadMember(void* member, void* destination, uint32_t* count) override;
  // Moves the read position: origin 1 from the position, 2 from the end, any other
  // value from the start. A target before the start rewinds to 0; at or past the end
  // leaves the handle exhausted at the member's size. Otherwise the block holding the
  // target is loaded. Returns 0 for a null handle, a handle without a block buffer, or
  // a chain that fails its checks on the way or at the target (last error 1006).
  bool SeekMember(void* member, int32_t distance, uint32_t origin) override;

  // ---- Buffers, record operations, names ----------------------------------------------

  // A pool block of `size` bytes holding a copy of `source`; null for a negative size
  // or when the pool gives nothing. FreeBuffer gives such a block back.
  void* AllocBufferCopy(int32_t size, const void* source);
  void FreeBuffer(void* block);

  // Moves the record's file pointer to archive offset `offset` (base + offset in 64
  // bits); nothing when it already stands there. 1, or 0 with the position kept.
  bool MoveArchiveDataPointer(ArchiveRecord* record, uint32_t offset);
  // Reads up to `count` bytes at the file pointer and advances the position by the
  // bytes read. Returns that number; 0 for a null buffer, a negative count or a failed
  // read.
  uint32_t ReadArchiveData(ArchiveRecord* record, void* buffer, int32_t count);
  // The first record whose path equals `path` (cut to 259 characters; letters A-Z and
  // a-z alike), or null.
  ArchiveRecord* FindArchiveByPath(const char* path);
  // Removes, in place, every '.', '/' and '\' at the start of `name`.
  static void TrimLeadingSeparators(char* name);

  // ---- Header queries (the file is opened on its own; the list is not touched) --------

  // The header's flag / hashTableCount at `offset` (0: also through the trailer), or 0.
  // Reports, with X the operation's name:
  //   50  "nqArchive::X():Open null file!"     100 "nqArchive::X(%s):Open file failed!"
  //   100 "nqArchive::X(%s):file crashed!"      100 "nqArchive::X(%s):bad file format!"
  uint32_t GetArchiveFlag(const char* path, uint32_t offset);
  uint32_t GetArchiveHashTableSize(const char* path, uint32_t offset);
  // The header's version, read through the C library's streams; reports as above.
  uint32_t GetArchiveVersion(const char* path, uint32_t offset);
  // 0 for a plain archive examined at offset 0 and for every failure; 1 for an archive
  // at a nonzero offset or a file without an archive header there. Never reports.
  bool IsArchiveInFile(const char* path, uint32_t offset);

  // ---- Creation and size update -------------------------------------------------------

  // Writes a new empty archive file of `count` slots (replacing any file of that name).
  // Reports 50 "nqArchive::CreateArchive():Can't create null file!", 100
  // "nqArchive::CreateArchive(%s):create file failed!", "...:file create failed!",
  // "...:FillHashTable failed", "...:fillFileIndexTable failed". No lock.
  bool CreateArchive(const char* path, uint32_t flag, uint32_t count);
  // Writes an empty archive into the existing host file `path` at `offset`. Reports 50
  // "nqArchive::CreateArchiveInFile():Can't create null file!", 100
  // "nqArchive::CreateArchiveInFile(%s):must have a file!", and the CreateArchive texts
  // for the writes. No lock.
  bool CreateArchiveInFile(const char* path, int32_t offset, uint32_t flag, uint32_t count);
  // The two table-writing steps: `count` zero entries of 16 / 48 bytes, one write each.
  bool FillHashTable(nq::platform::FileHandle file, uint32_t count);
  bool fillFileIndexTable(nq::platform::FileHandle file, uint32_t count);
  // Writes `count` bytes at archive offset `offset` and grows the record's archiveSize
  // to cover them. Returns the bytes written; 0 for a negative count, a failed move or
  // a failed write (archiveSize and position then unchanged).
  uint32_t WriteArchiveData(ArchiveRecord* record, uint32_t offset, const void* buffer,
                            int32_t count);
  // Writes the record's archiveSize into the header on disk and, for base != 0, the
  // trailer. Reports 100 "nqArchive::UpdateArchiveFileSize:MoveArchiveDataPointer
  // failed", "...:WriteFile failed", "...:WriteFile(write filehead offset) failed".
  bool UpdateArchiveFileSize(ArchiveRecord* record);

  // ---- Adding members (writable archive: number 0, opened by EditArchive) -------------

  // Codes `count` bytes (at most 65536) as one block, feeds its payload to `md5` and
  // appends it to the cursor's member. Last error 87 (null cursor or data), 6009
  // (read-only archive), 112 (a write wrote nothing).
  bool AppendMemberBlock(MemberHandle* cursor, const void* data, uint32_t count,
                         nq::archive::Md5Context* md5);
  // Stores the open file `file` (from its start) as member `name` of `record`.
  bool StoreFileMember(ArchiveRecord* record, nq::platform::FileHandle file, const char* name);
  // Stores `memoryFile` under its own name and time; an empty one is refused.
  bool StoreMemoryMember(ArchiveRecord* record, MemoryFile* memoryFile);
  // Adds the disk file `sourcePath` to the archive `archivePath` under `memberName`, or
  // when that is null under `directory` (may be null) joined with the file's name.
  // Last error 87, 80, 2, 6009; reports 100 "nqArchive::AddFile(%s) failed:Source file
  // opened by other one!" and "nqArchive::AddFile(%s):Open source file failed!(err:%d)".
  bool AddFile(const char* archivePath, const char* sourcePath, const char* directory,
               const char* memberName);
  // Adds `memoryFile` under its own name. Last error 87, 80, 2, 6009.
  bool AddMemoryFile(const char* archivePath, MemoryFile* memoryFile);

  // Parallel packing: one member stored from blocks coded elsewhere (for example on
  // worker threads with their own nq::archive::BlockDeflater::Encode), appended in
  // order, giving exactly the bytes AddFile / AddMemoryFile would write for the same
  // content, name and time. Each call takes the object's lock, so one thread appends
  // while others code; members are stored one after the other (one cursor at a time).
  //   BeginMember: fills `cursor` (the caller's) as a write cursor for archive 0, the
  //     archive being edited. 0 with last error 87 (null), 2 (no archive open) or 6009
  //     (read-only).
  //   AppendEncodedBlock: appends one block and feeds its payload to `md5` (may be
  //     null). Every block but the member's last must hold 65536 bytes: after a shorter
  //     one, and for a block whose payload disagrees with its flag and size, 0 with 87.
  //     223 (kErrorFileTooLarge) when the archive or the member would pass 4 GiB - 1;
  //     112 when a write fails (the blocks written so far are then referenced by
  //     nothing).
  //   FinishMember: writes the member's entries under `name` (hashed as given, as
  //     StoreFileMember does) with `time` and the digest of `md5`, and lists the name.
  //     0 without a last error when the name's hashes are taken (check with OpenMember
  //     before coding), 82 (kErrorCannotMake) when no slot is free, 112 on a failed
  //     write.
  // The name, the free slot and the room are the caller's to check first if nothing is
  // to be written in vain; a member that fails leaves only unreferenced blocks.
  bool BeginMember(MemberHandle* cursor);
  bool AppendEncodedBlock(MemberHandle* cursor, const nq::archive::EncodedBlock& block,
                          nq::archive::Md5Context* md5);
  bool FinishMember(MemberHandle* cursor, const char* name, const nqFileTime& time,
                    nq::archive::Md5Context* md5);

  // ---- Editing ------------------------------------------------------------------------

  // Closes every archive, then opens `path` at base `offset` for writing as archive 0
  // and takes its old file list out into a temporary file. Reports 50
  // "nqArchive::OpenArchive():Open null file!", 100
  // "nqArchive::EditArchive(%s):Open file failed!", "...:Invalid file version or bad
  // format!", "nqArchive::OpenArchive(%s):AllocM failed!",
  // "nqArchive::EditArchive(%s):Write filelist File failed".
  bool EditArchive(const char* path, uint32_t offset);
  // The time that the end of an edit gives "(filelist)": by default (null) the
  // temporary file's last-write time, as for any stored file; a fixed time makes the
  // archive's bytes depend on its inputs only (reproducible packs). Kept until changed.
  void SetFileListTime(const nqFileTime* time);

  // ---- Verification and copying -------------------------------------------------------

  // 1 when the MD5 of the member's stored payloads equals its entry's digest; the
  // archive `archivePath` must be open in this object. 0 otherwise. No report.
  bool VerifyMember(const char* archivePath, const char* memberName);
  // Copies the member, block by block without recoding, from this object's archives
  // into the writable archive `destinationPath` of `destination`. Last error 2, 6009,
  // 112 as documented by the write side.
  bool CopyMember(const char* destinationPath, const char* memberName, nqArchive* destination);

  // ---- Diagnostics --------------------------------------------------------------------

  // Member handles made by OpenMember and not yet closed (for tests).
  int32_t GetOpenMemberCount();

 private:
  // The end of an edit for the writable record: stores the collected file list as
  // "(filelist)", deletes the filelist file and brings the header's size and the
  // trailer up to date. Called by CloseAllArchives under the lock.
  void FinishEdit(ArchiveRecord* record);

  // Reading (archive_read.cpp): loads block number `blockNumber` at `offset` into the
  // handle's buffer after checking it against the member's layout.
  bool LoadBlock(MemberHandle* handle, ArchiveRecord* record, uint32_t blockNumber,
                 uint32_t offset);
  // Reads and checks the header of block `blockNumber` at `offset`.
  bool ReadBlockHeader(MemberHandle* handle, ArchiveRecord* record, uint32_t blockNumber,
                       uint32_t offset, nq::archive::BlockHeader* header);
  // Records that block `blockNumber` lies at `offset`.
  void NoteBlock(MemberHandle* handle, uint32_t blockNumber, uint32_t offset);
  // The record a handle refers to, or null when its number names no open archive, or
  // (for a reader) an archive opened after the one it was made from.
  ArchiveRecord* RecordOf(const MemberHandle* handle);
  // The index entry a hash slot names, or null when its indexEntryOffset is not a
  // 48-byte step inside the file index table.
  const nq::archive::FileIndexEntry* IndexEntryOf(const ArchiveRecord& record,
                                                  const nq::archive::HashTableEntry& slot) const;
  // Finds the member `name` (already trimmed and upper-cased) in list order.
  bool FindMember(const char* name, int32_t* archiveNumber,
                  const nq::archive::FileIndexEntry** entry);
  // What LoadRecord found in an opened archive file (archive_load.cpp).
  enum class LoadResult {
    kLoaded,        // header, tables and map are in the record
    kMoveFailed,    // the base could not be reached
    kBadFormat,     // no valid header there
    kTrailer,       // none at base 0, but the trailer names a base to try
    kNoMemory,      // the pool gave no block for a table
    kUnreadTables,  // a table could not be read whole (only asked with wholeTables)
  };
  // Reads the header at the record's base of its open file, checked against the layout
  // and the file's size, and then both tables and the lookup map. With base 0 and no
  // valid header, *trailerBase receives the trailer's candidate base. Without
  // `wholeTables` what a short read leaves is zero (free slots). The file stays open;
  // on anything but kLoaded the record holds no table.
  LoadResult LoadRecord(ArchiveRecord* record, bool wholeTables, uint32_t* trailerBase);
  // Closes and frees one record's file and tables.
  void ReleaseRecord(ArchiveRecord* record);

  mutable nq::platform::CriticalSection lock_;
  nqVRamMem pool_;
  std::vector<std::unique_ptr<ArchiveRecord>> archives_;
  uint8_t* workBuffer_;  // kBlockSize bytes from the library's heap, or null
  nq::archive::BlockInflater inflater_;
  int32_t openMembers_;
  uint32_t openings_ = 0;  // records loaded so far; the last one's ArchiveRecord::opening

  // ---- Write side ----------------------------------------------------------------------
  // The writable record a cursor names, or null with the last error set (2: no such
  // archive, 6009: read-only).
  ArchiveRecord* WritableRecordOf(const MemberHandle* cursor);
  // The same for the archive opened under `path`.
  ArchiveRecord* EditedRecordByPath(const char* path);
  // Makes room for `bytes` more bytes at archiveSize, growing the file and the header's
  // size (and moving the trailer) when the room taken ahead is not enough. False with
  // kErrorFileTooLarge when the archive would pass 4 GiB - 1, or the failing call's
  // error (the file is then as it was).
  // The room taken ahead is generous; when the disk has no space for that, exactly
  // `bytes` more are asked for.
  bool EnsureRoom(ArchiveRecord* record, uint64_t bytes);
  // Grows the file and the header's size to the archive end `end` (room taken ahead),
  // or leaves the file as it was.
  bool GrowTo(ArchiveRecord* record, uint64_t end);
  // Raw writes for the size bookkeeping: they move archiveSize not at all.
  bool WriteAt(ArchiveRecord* record, uint64_t filePosition, const void* data, uint32_t count);
  bool SetFileEnd(ArchiveRecord* record, uint64_t filePosition);
  // Appends one coded block to the cursor's member and links the previous block to it.
  bool AppendBlock(ArchiveRecord* record, MemberHandle* cursor, uint8_t compressed,
                   uint32_t uncompressedSize, const uint8_t* payload, uint32_t storedSize);
  // Codes one piece with the object's deflater into the work buffer (or keeps it plain),
  // feeds the payload to `md5` (may be null) and appends it.
  bool AppendPiece(ArchiveRecord* record, MemberHandle* cursor, const uint8_t* data, uint32_t count,
                   nq::archive::Md5Context* md5);
  // StoreFileMember with the member's time given (null: the file's last-write time).
  bool StoreOpenFile(ArchiveRecord* record, nq::platform::FileHandle file, const char* name,
                     const nqFileTime* time);
  // The lowest free slot, or -1.
  int64_t FindFreeSlot(const ArchiveRecord& record) const;
  // Writes a member's two entries into `slot` (index entry first, so the slot is live
  // only once both are on disk), takes them into the copies and the map, and lists
  // `name` in the filelist file.
  bool CommitMember(ArchiveRecord* record, uint32_t slot, const nq::archive::HashPair& pair,
                    const nq::archive::FileIndexEntry& entry, const char* name);
  // Where a store takes its pieces from: exactly `count` next bytes of the source into
  // `buffer`, or false with the last error set.
  using PieceReader = bool (*)(void* source, uint8_t* buffer, uint32_t count);
  // The common body of StoreFileMember and StoreMemoryMember.
  bool StoreFromSource(ArchiveRecord* record, const char* name, uint64_t size,
                       const nqFileTime& time, PieceReader read, void* source);
  // True when the old "(filelist)" (`list`, read to its end, and its `entry`) may be
  // given up: its chain is whole and without gaps from inside the data area to the end
  // of the archive, and no other member has a block in that stretch.
  bool OldListEndsTheArchive(ArchiveRecord* record, MemberHandle* list,
                             const nq::archive::FileIndexEntry& entry);
  // Takes a failed edit's record out of the list: files closed, filelist file deleted.
  void DropEditRecord(ArchiveRecord* record);

  nq::archive::BlockDeflater deflater_;
  bool fileListTimeSet_ = false;
  nqFileTime fileListTime_ = {};
};
