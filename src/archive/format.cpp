/*
 * Turns the archive's records into their on-disk bytes and back, lays out the header of an empty
 * archive, checks a stored header's layout and hashes member names. The record coders share no
 * state and judge nothing: a damaged field comes out as stored, and the caller must test it. Name
 * hashing depends on a key table that InitHashKeyTable has to fill first. Field offsets, table and
 * hash arithmetic are all part of the format, so changing one makes existing archives unreadable.
 */
#include "archive/format.h"

#include <cstring>

namespace nq::archive {

ArchiveHeader DecodeHeader(const uint8_t* in) {
  ArchiveHeader h;
  h.headerSize = LoadLE32(in + 0);
  h.magic = LoadLE32(in + 4);
  h.version = LoadLE32(in + 8);
  h.flag = LoadLE32(in + 12);
  h.archiveSize = LoadLE32(in + 16);
  h.hashTableOffset = LoadLE32(in + 20);
  h.fileIndexOffset = LoadLE32(in + 24);
  h.hashTableCount = LoadLE32(in + 28);
  h.fileIndexCount = LoadLE32(in + 32);
  h.reserved = LoadLE32(in + 36);
  return h;
}

void EncodeHeader(const ArchiveHeader& h, uint8_t* out) {
  StoreLE32(out + 0, h.headerSize);
  StoreLE32(out + 4, h.magic);
  StoreLE32(out + 8, h.version);
  StoreLE32(out + 12, h.flag);
  StoreLE32(out + 16, h.archiveSize);
  StoreLE32(out + 20, h.hashTableOffset);
  StoreLE32(out + 24, h.fileIndexOffset);
  StoreLE32(out + 28, h.hashTableCount);
  StoreLE32(out + 32, h.fileIndexCount);
  StoreLE32(out + 36, h.reserved);
}

HashTableEntry DecodeHashEntry(const uint8_t* in) {
  return HashTableEntry{LoadLE32(in), LoadLE32(in + 4), LoadLE32(in + 8), LoadLE32(in + 12)};
}

void EncodeHashEntry(const HashTableEntry& e, uint8_t* out) {
  StoreLE32(out + 0, e.hash1);
  StoreLE32(out + 4, e.hash2);
  StoreLE32(out + 8, e.used);
  StoreLE32(out + 12, e.indexEntryOffset);
}

nqFileTime DecodeFileTime(const uint8_t* in) {
  nqFileTime t;
  t.year = LoadLE16(in + 0);
  t.month = LoadLE16(in + 2);
  // The day of the week lies between month and day, and the size assertions would not notice the
  // two being swapped.
  t.dayOfWeek = LoadLE16(in + 4);
  t.day = LoadLE16(in + 6);
  t.hour = LoadLE16(in + 8);
  t.minute = LoadLE16(in + 10);
  t.second = LoadLE16(in + 12);
  t.milliseconds = LoadLE16(in + 14);
  return t;
}

void EncodeFileTime(const nqFileTime& t, uint8_t* out) {
  StoreLE16(out + 0, t.year);
  StoreLE16(out + 2, t.month);
  StoreLE16(out + 4, t.dayOfWeek);
  StoreLE16(out + 6, t.day);
  StoreLE16(out + 8, t.hour);
  StoreLE16(out + 10, t.minute);
  StoreLE16(out + 12, t.second);
  StoreLE16(out + 14, t.milliseconds);
}

FileIndexEntry DecodeIndexEntry(const uint8_t* in) {
  FileIndexEntry e;
  e.used = in[0];
  // The padding is carried along, so decoding an entry and encoding it again gives back the same
  // 48 bytes.
  std::memcpy(e.zero, in + 1, 3);
  e.uncompressedSize = LoadLE32(in + 4);
  e.blockCount = LoadLE32(in + 8);
  e.firstBlockOffset = LoadLE32(in + 12);
  std::memcpy(e.digest, in + 16, 16);
  e.fileTime = DecodeFileTime(in + 32);
  return e;
}

void EncodeIndexEntry(const FileIndexEntry& e, uint8_t* out) {
  out[0] = e.used;
  std::memcpy(out + 1, e.zero, 3);
  StoreLE32(out + 4, e.uncompressedSize);
  StoreLE32(out + 8, e.blockCount);
  StoreLE32(out + 12, e.firstBlockOffset);
  std::memcpy(out + 16, e.digest, 16);
  EncodeFileTime(e.fileTime, out + 32);
}

BlockHeader DecodeBlockHeader(const uint8_t* in) {
  BlockHeader b;
  b.compressed = in[0];
  std::memcpy(b.reserved, in + 1, 3);
  b.uncompressedSize = LoadLE32(in + 4);
  b.storedSize = LoadLE32(in + 8);
  b.nextBlockOffset = LoadLE32(in + 12);
  return b;
}

void EncodeBlockHeader(const BlockHeader& b, uint8_t* out) {
  out[0] = b.compressed;
  std::memcpy(out + 1, b.reserved, 3);
  StoreLE32(out + 4, b.uncompressedSize);
  StoreLE32(out + 8, b.storedSize);
  StoreLE32(out + 12, b.nextBlockOffset);
}

// For 16 slots the index table starts at 40 + 256 = 296 and archiveSize is 40 + 1024 = 1064.
ArchiveHeader MakeEmptyHeader(uint32_t flag, uint32_t count) {
  ArchiveHeader h;
  h.headerSize = kHeaderSize;
  h.magic = kArchiveMagic;
  h.version = kArchiveVersion;
  h.flag = flag;
  h.archiveSize = kHeaderSize + kSlotSize * count;  // modulo 2^32, as stored
  h.hashTableOffset = kHeaderSize;
  h.fileIndexOffset = kHeaderSize + kHashEntrySize * count;
  h.hashTableCount = count;
  h.fileIndexCount = count;
  h.reserved = 0;
  return h;
}

// Magic, version and headerSize are not looked at here.
bool HeaderLayoutIsConsistent(const ArchiveHeader& h) {
  const uint64_t n = h.hashTableCount;
  if (h.fileIndexCount != h.hashTableCount) return false;
  if (h.hashTableOffset != kHeaderSize) return false;
  if (uint64_t{h.fileIndexOffset} != kHeaderSize + kHashEntrySize * n) return false;
  // Catches a size that wrapped: 0x4000000 slots need 2^32 + 40 bytes, which a 32-bit archiveSize
  // stores as 40.
  return DataAreaOffset(h.hashTableCount) <= h.archiveSize;
}

void InitHashKeyTable(HashKeyTable* table) {
  uint32_t seed = 0x00100001u;
  for (uint32_t column = 0; column < 256; ++column) {
    for (uint32_t row = 0; row < 5; ++row) {
      // The remainder stays below 0x2AAAAB, so the product with 125 fits in 32 bits. The first
      // step gives a = 2446790 and b = 1062626, hence the first word 0x55C636E2. The sequence runs
      // down each column, so swapping the loops would change the table.
      const uint32_t a = (seed * 125u + 3u) % 0x2AAAABu;
      const uint32_t b = (a * 125u + 3u) % 0x2AAAABu;
      table->words[row * 256 + column] = ((a % 65536u) << 16) | (b % 65536u);
      seed = b;
    }
  }
}

uint32_t HashName(const HashKeyTable& table, uint32_t type, const char* name) {
  if (type < 1 || type > 4) return 0;
  uint32_t h = 0x7FED7FEDu;
  uint32_t s = 0xEEEEEEEEu;
  for (const char* p = name; *p != '\0'; ++p) {
    // The signed cast gives bytes from 0x80 up the same negative value on hosts where plain char
    // is unsigned.
    int32_t c = static_cast<int8_t>(*p);
    if (c >= 'a' && c <= 'z') c -= 32;
    // A negative c reaches back into the row below: type * 256 + c stays in the table
    // for the types 1 to 4.
    const uint32_t k = table.words[static_cast<int32_t>(type * 256) + c];
    h = k ^ (h + s);
    // Uses the h just updated, so the order of these two lines matters; sums wrap modulo 2^32.
    s = static_cast<uint32_t>(c) + h + 33u * s + 3u;
  }
  return h;
}

// VerifyMember finds a member by this pair alone, without comparing names.
HashPair HashNamePair(const HashKeyTable& table, const char* name) {
  return HashPair{HashName(table, 1, name), HashName(table, 2, name)};
}

}  // namespace nq::archive
