// Checking and copying members block by block.
//
// VerifyMember digests the stored payloads as they lie in the file and compares the
// result with the member's entry. CopyMember moves a member's blocks, as stored, from
// this object's archives into another object's writable archive; each block is checked
// as a read checks it before it is copied, so a damaged chain fails the copy
// (kErrorFileInvalid) instead of carrying stale bytes into the destination.
#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "archive/md5.h"
#include "platform/autolock.h"
#include "platform/error.h"

namespace pf = nq::platform;
using namespace nq::archive;

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  return *a == *b;
}

// Holds two objects' locks, always the one at the lower address first, so that copies
// in both directions at once cannot wait on each other.
class PairLock {
 public:
  PairLock(pf::CriticalSection* a, pf::CriticalSection* b)
      : first_(a < b ? a : b, true), second_(a < b ? b : a, a != b) {}

 private:
  nqAutoLock first_;
  nqAutoLock second_;
};

}  // namespace

bool nqArchive::VerifyMember(const char* archivePath, const char* memberName) {
  if (archivePath == nullptr || memberName == nullptr || memberName[0] == '\0') return false;
  char key[260];
  std::strncpy(key, memberName, kMaxNameLength);
  key[kMaxNameLength] = '\0';
  if (std::strpbrk(key, "*?") != nullptr) return false;
  TrimLeadingSeparators(key);
  for (char* p = key; *p != '\0'; ++p) *p = Upper(*p);
  char path[260];
  std::strncpy(path, archivePath, kMaxNameLength);
  path[kMaxNameLength] = '\0';

  nqAutoLock lock(&lock_);
  if (workBuffer_ == nullptr) return false;
  for (const auto& owned : archives_) {
    ArchiveRecord* record = owned.get();
    if (record->file == nullptr || !EqualIgnoringCase(record->path, path)) continue;
    const auto it = record->lookup.find(MemberKey(HashNamePair(record->hashKeyTable, key)));
    if (it == record->lookup.end()) continue;
    const FileIndexEntry* entry = IndexEntryOf(*record, *it->second);
    if (entry == nullptr) continue;

    // Bounded by the entry's block count: a chain that goes on longer, or loops, fails.
    Md5Context md5;
    Md5Start(&md5);
    uint32_t block = entry->firstBlockOffset;
    for (uint32_t k = 0; block >= kMinNextOffset; ++k) {
      if (k >= entry->blockCount) return false;
      uint8_t raw[kBlockHeaderSize];
      if (!MoveArchiveDataPointer(record, block) ||
          ReadArchiveData(record, raw, kBlockHeaderSize) != kBlockHeaderSize) {
        return false;
      }
      const BlockHeader header = DecodeBlockHeader(raw);
      if (header.storedSize > kBlockSize) return false;
      uint32_t left = header.storedSize;
      while (left != 0) {
        const uint32_t got = ReadArchiveData(record, workBuffer_, static_cast<int32_t>(left));
        if (got == 0) break;  // the payload ends early; the digest tells
        Md5Update(&md5, workBuffer_, got);
        left -= got;
      }
      block = header.nextBlockOffset;
    }
    uint8_t digest[16];
    Md5Finish(&md5, digest);
    return std::memcmp(digest, entry->digest, sizeof digest) == 0;
  }
  return false;
}

bool nqArchive::CopyMember(const char* destinationPath, const char* memberName,
                           nqArchive* destination) {
  if (destination == nullptr || memberName == nullptr) return false;
  if (void* there = destination->OpenMember(memberName, nullptr)) {
    destination->CloseMember(there);
    return false;
  }
  MemberHandle* source = static_cast<MemberHandle*>(OpenMember(memberName, nullptr));
  if (source == nullptr) return false;
  struct Closer {
    nqArchive* archive;
    MemberHandle* handle;
    ~Closer() { archive->CloseMember(handle); }
  } closer{this, source};

  PairLock locks(&lock_, &destination->lock_);
  ArchiveRecord* to = destination->FindArchiveByPath(destinationPath);
  if (to == nullptr) {
    pf::SetThreadError(pf::kErrorFileNotFound);
    return false;
  }
  if (to->readOnly != 0) {
    pf::SetThreadError(pf::kErrorFileReadOnly);
    return false;
  }
  const HashPair pair = HashNamePair(to->hashKeyTable, memberName);
  if (to->lookup.count(MemberKey(pair)) != 0) return false;
  const int64_t slot = destination->FindFreeSlot(*to);
  if (slot < 0) return false;
  ArchiveRecord* from = RecordOf(source);
  const uint32_t blocks = BlocksFor(source->uncompressedSize);
  // A member that has bytes but names no first block is damaged: its copy would promise
  // bytes that no chain holds. A member without bytes is copied as an empty one.
  if (from == nullptr || workBuffer_ == nullptr ||
      (blocks != 0 && source->firstBlock < kMinBlockOffset)) {
    pf::SetThreadError(pf::kErrorFileInvalid);
    return false;
  }

  FileIndexEntry entry = {};
  entry.used = 1;
  entry.uncompressedSize = source->uncompressedSize;
  entry.fileTime = source->fileTime;
  entry.blockCount = blocks;
  // The room for every block at its largest, before anything is written.
  if (!destination->EnsureRoom(to, uint64_t{blocks} * (kBlockHeaderSize + kBlockSize))) {
    if (pf::GetThreadError() != pf::kErrorFileTooLarge) pf::SetThreadError(pf::kErrorDiskFull);
    return false;
  }
  entry.firstBlockOffset = entry.blockCount != 0 ? to->archiveSize : 0;

  Md5Context md5;
  Md5Start(&md5);
  uint32_t block = source->firstBlock;
  for (uint32_t k = 0; k < entry.blockCount; ++k) {
    BlockHeader header;
    if (!ReadBlockHeader(source, from, k, block, &header) ||
        ReadArchiveData(from, workBuffer_, static_cast<int32_t>(header.storedSize)) !=
            header.storedSize) {
      pf::SetThreadError(pf::kErrorFileInvalid);
      return false;
    }
    Md5Update(&md5, workBuffer_, header.storedSize);
    const uint32_t next = header.nextBlockOffset;
    const uint32_t at = to->archiveSize;
    // The next copied block goes right behind this one; the last names none.
    header.nextBlockOffset =
        k + 1 < entry.blockCount ? at + kBlockHeaderSize + header.storedSize : 0;
    uint8_t raw[kBlockHeaderSize];
    EncodeBlockHeader(header, raw);
    if (destination->WriteArchiveData(to, at, raw, kBlockHeaderSize) == 0 ||
        destination->WriteArchiveData(to, at + kBlockHeaderSize, workBuffer_,
                                      static_cast<int32_t>(header.storedSize)) == 0) {
      pf::SetThreadError(pf::kErrorDiskFull);
      return false;
    }
    block = next;
  }
  Md5Finish(&md5, entry.digest);
  return destination->CommitMember(to, static_cast<uint32_t>(slot), pair, entry, memberName);
}
