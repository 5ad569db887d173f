// Reading member data: ReadMember, SeekMember and the loading of one block.
//
// Every block but a member's last holds exactly 65536 bytes, so byte p of a member lies
// in block p / 65536 at offset p % 65536. A block is used only after its header has
// been checked against that layout: its number is below the member's block limit
// (MemberHandle::blockLimit), it lies in the data area with its payload inside
// archiveSize, it holds 65536 bytes (the last block: the rest of the member), its
// payload is at most 65536 bytes, a plain payload is exactly as long as the block, and
// the chain ends exactly at the last block (every other block names a next one). A
// compressed payload must inflate to exactly the block's size. A block that fails any
// of these fails the read or seek with kErrorFileInvalid; nothing of it reaches the
// caller. Since a chain that comes back to a block can never end, the last check also
// turns every loop into a failure at the member's last block at the latest.
//
// Each handle remembers the offsets of the blocks it has passed (blockOffsets), so a
// seek goes straight to any block already seen and walks headers only beyond the
// furthest one; the blocks and checks are those of a walk from the first block.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "platform/autolock.h"
#include "platform/error.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

bool Fail() {
  pf::SetThreadError(pf::kErrorFileInvalid);
  return false;
}

// The index of a member's last block; only meaningful for a member with data.
uint32_t LastBlock(const MemberHandle* h) { return BlocksFor(h->uncompressedSize) - 1; }

uint32_t BlockBytes(const MemberHandle* h, uint32_t k) {
  return k == LastBlock(h) ? h->uncompressedSize - k * kBlockSize : kBlockSize;
}

// True when the buffer holds block number k, read from `offset`.
bool Holds(const MemberHandle* h, uint32_t k, uint32_t offset) {
  return h->bufferedBlock == offset && h->bufferedNumber == k;
}

}  // namespace

void nqArchive::NoteBlock(MemberHandle* h, uint32_t k, uint32_t offset) {
  // Block 0 is the entry's first block; blocks 1 on are kept in blockOffsets[k - 1],
  // appended in chain order only.
  if (k == 0 || k != h->blocksKnown || k >= h->blockLimit) return;
  if (h->blockOffsets == nullptr) {
    h->blockOffsets =
        static_cast<uint32_t*>(pool_.AllocM((h->blockLimit - 1) * uint32_t{sizeof(uint32_t)}));
    // Without the index, seeks walk from the first block every time.
    if (h->blockOffsets == nullptr) return;
  }
  h->blockOffsets[k - 1] = offset;
  h->blocksKnown = k + 1;
}

bool nqArchive::ReadBlockHeader(MemberHandle* h, ArchiveRecord* record, uint32_t k, uint32_t offset,
                                BlockHeader* header) {
  if (k >= h->blockLimit) return Fail();
  const uint64_t dataStart = DataAreaOffset(record->hashTableCount);
  if (offset < dataStart || uint64_t{offset} + kBlockHeaderSize > record->archiveSize) {
    return Fail();
  }
  uint8_t raw[kBlockHeaderSize];
  if (!MoveArchiveDataPointer(record, offset) ||
      ReadArchiveData(record, raw, kBlockHeaderSize) != kBlockHeaderSize) {
    return Fail();
  }
  *header = DecodeBlockHeader(raw);
  const bool plain = (header->compressed & kBlockCompressed) == 0;
  if (header->uncompressedSize != BlockBytes(h, k) || header->storedSize > kBlockSize ||
      (plain && header->storedSize != header->uncompressedSize) ||
      uint64_t{offset} + kBlockHeaderSize + header->storedSize > record->archiveSize ||
      (k == LastBlock(h)) != (header->nextBlockOffset < kMinNextOffset)) {
    return Fail();
  }
  return true;
}

bool nqArchive::LoadBlock(MemberHandle* h, ArchiveRecord* record, uint32_t k, uint32_t offset) {
  h->bufferedBlock = 0;
  h->valid = 0;
  BlockHeader header;
  if (!ReadBlockHeader(h, record, k, offset, &header)) return false;
  const bool plain = (header.compressed & kBlockCompressed) == 0;
  // A plain payload goes straight into the block buffer; a compressed one through the
  // work buffer.
  uint8_t* into = plain ? h->buffer : workBuffer_;
  if (into == nullptr) return Fail();
  const int32_t stored = static_cast<int32_t>(header.storedSize);
  if (ReadArchiveData(record, into, stored) != header.storedSize) return Fail();
  if (!plain && !inflater_.Inflate(into, header.storedSize, h->buffer, header.uncompressedSize)) {
    return Fail();
  }
  h->valid = header.uncompressedSize;
  h->bufferedBlock = offset;
  h->bufferedNumber = k;
  const bool last = k == LastBlock(h);
  h->nextBlock = header.nextBlockOffset;
  NoteBlock(h, k, offset);
  if (!last) NoteBlock(h, k + 1, header.nextBlockOffset);
  return true;
}

bool nqArchive::ReadMember(void* member, void* destination, uint32_t* count) {
  if (member == nullptr) return false;
  if (count == nullptr) return true;
  nqAutoLock lock(&lock_);
  MemberHandle* h = static_cast<MemberHandle*>(member);
  const uint32_t wanted = *count;
  *count = 0;
  // Exhausted, or a member without data: nothing to deliver. A member that claims
  // bytes but names no block (or a block offset among the tables) has lost them.
  if (h->currentBlock < kMinBlockOffset || h->position >= h->uncompressedSize) {
    return h->position < h->uncompressedSize ? Fail() : true;
  }
  ArchiveRecord* record = RecordOf(h);
  if (h->buffer == nullptr || record == nullptr) return Fail();

  uint32_t k = h->position / kBlockSize;
  uint32_t inBlock = h->position % kBlockSize;
  if (!Holds(h, k, h->currentBlock) && !LoadBlock(h, record, k, h->currentBlock)) return false;
  if (destination == nullptr) {
    *count = h->valid - inBlock;
    return true;
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t delivered = 0;
  for (;;) {
    const uint32_t n = std::min(h->valid - inBlock, wanted - delivered);
    std::memcpy(out + delivered, h->buffer + inBlock, n);
    delivered += n;
    inBlock += n;
    if (inBlock == h->valid) {
      // The buffered block is used up.
      if (h->nextBlock < kMinNextOffset) {
        h->currentBlock = 0;
        break;
      }
      h->currentBlock = h->nextBlock;
      ++k;
      inBlock = 0;
      // The next block is loaded only when bytes of it are wanted now.
      if (delivered < wanted && !LoadBlock(h, record, k, h->currentBlock)) {
        h->position += delivered;
        *count = delivered;
        return false;
      }
    }
    if (delivered >= wanted) break;
  }
  h->position += delivered;
  *count = delivered;
  return true;
}

bool nqArchive::SeekMember(void* member, int32_t distance, uint32_t origin) {
  if (member == nullptr) return false;
  nqAutoLock lock(&lock_);
  MemberHandle* h = static_cast<MemberHandle*>(member);
  if (h->uncompressedSize == 0 || h->firstBlock < kMinBlockOffset) {
    h->currentBlock = 0;
    h->position = 0;
    h->valid = 0;
    h->bufferedBlock = 0;
    return true;
  }
  int64_t target = distance;
  if (origin == 1) {
    target += h->position;
  } else if (origin == 2) {
    target += h->uncompressedSize;
  }
  if (target < 0) {
    h->currentBlock = h->firstBlock;
    h->position = 0;
    return true;
  }
  if (target >= int64_t{h->uncompressedSize}) {
    h->currentBlock = 0;
    h->position = h->uncompressedSize;
    return true;
  }
  ArchiveRecord* record = RecordOf(h);
  if (h->buffer == nullptr || record == nullptr) return Fail();

  const uint32_t want = static_cast<uint32_t>(target / kBlockSize);
  // Start at the furthest block known on the way to the target, and walk on from there
  // one header at a time, noting each block passed.
  uint32_t k = std::min(want, h->blocksKnown == 0 ? 0 : h->blocksKnown - 1);
  uint32_t offset = k == 0 ? h->firstBlock : h->blockOffsets[k - 1];
  BlockHeader header;
  while (k < want) {
    if (!ReadBlockHeader(h, record, k, offset, &header)) return false;
    offset = header.nextBlockOffset;
    ++k;
    NoteBlock(h, k, offset);
  }
  if (!Holds(h, k, offset) && !LoadBlock(h, record, k, offset)) return false;
  h->currentBlock = offset;
  h->position = static_cast<uint32_t>(target);
  return true;
}
