// The packed archive's bytes on disk: the four records, the file-list record, the
// constants of the layout and the member-name hash. doc/archive_format.md describes the
// same layout in prose; the two are kept in step.
//
// Every integer on disk is little-endian and every size and offset an unsigned 32-bit
// number counted from the archive's first byte (its base inside the file). The records
// below are the in-memory form: plain structs whose fields sit at the on-disk offsets
// (asserted), read and written only through the Decode*/Encode* helpers, which go byte
// by byte, so that the host's byte order never matters.
//
//   offset 0            ArchiveHeader (40 bytes)
//   offset 40           n HashTableEntry records (16 bytes each)
//   offset 40 + 16n     n FileIndexEntry records (48 bytes each)
//   offset 40 + 64n     data area: blocks (BlockHeader + payload), in the order written
//   offset archiveSize  4-byte trailer holding the base, only for an archive at base != 0
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/nq_file.h"  // nqFileTime, the 16-byte system-time record

namespace nq::archive {

// ---- Constants of the layout ----------------------------------------------------------

constexpr uint32_t kArchiveMagic = 0x4341514Eu;  // the bytes "NQAC"
constexpr uint32_t kArchiveVersion = 0x00010000u;
constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kHashEntrySize = 16;
constexpr uint32_t kIndexEntrySize = 48;
constexpr uint32_t kBlockHeaderSize = 16;
constexpr uint32_t kSlotSize = kHashEntrySize + kIndexEntrySize;  // 64 bytes per slot
constexpr uint32_t kTrailerSize = 4;
// Uncompressed bytes per block (every block but a member's last holds exactly this
// many), and the most a block's payload may take.
constexpr uint32_t kBlockSize = 65536;
// One name of "(filelist)": the name, then zero bytes up to 260.
constexpr uint32_t kFileListRecordSize = 260;
constexpr uint32_t kMaxNameLength = kFileListRecordSize - 1;
constexpr char kFileListName[] = "(filelist)";

// Readers take a first or current block offset below this as "no data" ...
constexpr uint32_t kMinBlockOffset = 48;
// ... and a nextBlockOffset below this as the end of the chain. Writers write 0.
constexpr uint32_t kMinNextOffset = 16;

// Bit 0 of BlockHeader::compressed: the payload is a zlib stream.
constexpr uint8_t kBlockCompressed = 0x01;

// ---- Records --------------------------------------------------------------------------

struct ArchiveHeader {
  uint32_t headerSize;       // 40
  uint32_t magic;            // kArchiveMagic
  uint32_t version;          // kArchiveVersion
  uint32_t flag;             // the creator's value; not interpreted
  uint32_t archiveSize;      // header + tables + blocks; the trailer is not counted
  uint32_t hashTableOffset;  // 40
  uint32_t fileIndexOffset;  // 40 + 16 * hashTableCount
  uint32_t hashTableCount;   // slots, fixed at creation
  uint32_t fileIndexCount;   // equal to hashTableCount
  uint32_t reserved;         // 0 at creation; kept when the header is rewritten
};

struct HashTableEntry {
  uint32_t hash1;             // HashName type 1 of the member name
  uint32_t hash2;             // HashName type 2
  uint32_t used;              // nonzero: the slot holds a member
  uint32_t indexEntryOffset;  // fileIndexOffset + 48 * slot
};

struct FileIndexEntry {
  uint8_t used;  // 1 for a member; readers do not test it
  uint8_t zero[3];
  uint32_t uncompressedSize;
  uint32_t blockCount;        // ceil(uncompressedSize / 65536)
  uint32_t firstBlockOffset;  // 0 for a member without blocks
  uint8_t digest[16];         // MD5 of the stored payloads in chain order
  nqFileTime fileTime;        // UTC
};

struct BlockHeader {
  uint8_t compressed;  // bit 0: zlib stream; other bits not interpreted
  uint8_t reserved[3];
  uint32_t uncompressedSize;  // 65536, or 1 to 65536 for a member's last block
  uint32_t storedSize;        // payload bytes after the header
  uint32_t nextBlockOffset;   // 0 for the last block
};

struct FileListRecord {
  char name[kFileListRecordSize];  // at most 259 bytes, zero-padded
};

static_assert(sizeof(ArchiveHeader) == kHeaderSize, "header is 40 bytes");
static_assert(offsetof(ArchiveHeader, magic) == 4 && offsetof(ArchiveHeader, version) == 8 &&
                  offsetof(ArchiveHeader, flag) == 12 &&
                  offsetof(ArchiveHeader, archiveSize) == 16 &&
                  offsetof(ArchiveHeader, hashTableOffset) == 20 &&
                  offsetof(ArchiveHeader, fileIndexOffset) == 24 &&
                  offsetof(ArchiveHeader, hashTableCount) == 28 &&
                  offsetof(ArchiveHeader, fileIndexCount) == 32 &&
                  offsetof(ArchiveHeader, reserved) == 36,
              "header field offsets");
static_assert(sizeof(HashTableEntry) == kHashEntrySize, "hash entry is 16 bytes");
static_assert(offsetof(HashTableEntry, hash2) == 4 && offsetof(HashTableEntry, used) == 8 &&
                  offsetof(HashTableEntry, indexEntryOffset) == 12,
              "hash entry field offsets");
static_assert(sizeof(FileIndexEntry) == kIndexEntrySize, "index entry is 48 bytes");
static_assert(offsetof(FileIndexEntry, uncompressedSize) == 4 &&
                  offsetof(FileIndexEntry, blockCount) == 8 &&
                  offsetof(FileIndexEntry, firstBlockOffset) == 12 &&
                  offsetof(FileIndexEntry, digest) == 16 &&
                  offsetof(FileIndexEntry, fileTime) == 32,
              "index entry field offsets");
static_assert(sizeof(BlockHeader) == kBlockHeaderSize, "block header is 16 bytes");
static_assert(offsetof(BlockHeader, uncompressedSize) == 4 &&
                  offsetof(BlockHeader, storedSize) == 8 &&
                  offsetof(BlockHeader, nextBlockOffset) == 12,
              "block header field offsets");
static_assert(sizeof(FileListRecord) == kFileListRecordSize, "file-list record is 260 bytes");

// ---- Little-endian helpers ------------------------------------------------------------

inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Each Decode reads exactly the record's size in bytes from `in`; each Encode writes
// exactly that many to `out`.
ArchiveHeader DecodeHeader(const uint8_t* in);
void EncodeHeader(const ArchiveHeader& header, uint8_t* out);
HashTableEntry DecodeHashEntry(const uint8_t* in);
void EncodeHashEntry(const HashTableEntry& entry, uint8_t* out);
FileIndexEntry DecodeIndexEntry(const uint8_t* in);
void EncodeIndexEntry(const FileIndexEntry& entry, uint8_t* out);
BlockHeader DecodeBlockHeader(const uint8_t* in);
void EncodeBlockHeader(const BlockHeader& header, uint8_t* out);
nqFileTime DecodeFileTime(const uint8_t* in);
void EncodeFileTime(const nqFileTime& time, uint8_t* out);

// The header of a new, empty archive of `count` slots: sizes and offsets as the layout
// fixes them (archiveSize 40 + 64 * count, modulo 2^32), reserved 0.
ArchiveHeader MakeEmptyHeader(uint32_t flag, uint32_t count);

// True when the count and offset fields of `header` hold exactly the values the layout
// fixes for its hashTableCount (both counts equal, tables at 40 and 40 + 16n), and the
// header and both tables, 40 + 64n computed in 64 bits, lie within archiveSize.
bool HeaderLayoutIsConsistent(const ArchiveHeader& header);

// Archive offset of the data area (the end of the file index table) for `count` slots,
// in 64 bits.
constexpr uint64_t DataAreaOffset(uint32_t count) {
  return uint64_t{kHeaderSize} + uint64_t{kSlotSize} * count;
}

// Number of blocks a member of `size` bytes is cut into.
constexpr uint32_t BlocksFor(uint32_t size) {
  return size / kBlockSize + ((size % kBlockSize) != 0 ? 1u : 0u);
}

// ---- Member-name hash -----------------------------------------------------------------

// The 5 x 256 words that the name hash reads (row-major: word row * 256 + column).
struct HashKeyTable {
  uint32_t words[5 * 256];
};

struct HashPair {
  uint32_t hash1;
  uint32_t hash2;
};

// Fills the 1280 words. Always succeeds.
void InitHashKeyTable(HashKeyTable* table);

// The hash of the NUL-terminated `name` for `type` (1 and 2 are the types the archive
// uses; 3 and 4 are defined by the table too). The letters a to z count as upper case.
// A byte of 0x80 or above reads the row below the type's own (row type - 1). Any other
// type would index outside the table and gives 0.
uint32_t HashName(const HashKeyTable& table, uint32_t type, const char* name);

// HashName of type 1 and of type 2.
HashPair HashNamePair(const HashKeyTable& table, const char* name);

// The lookup key of a member: hash1 in the upper half, hash2 in the lower.
constexpr int64_t MemberKey(const HashPair& pair) {
  return static_cast<int64_t>((uint64_t{pair.hash1} << 32) | pair.hash2);
}

}  // namespace nq::archive
