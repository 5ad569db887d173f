/*
 * Fills an object with a whole block of bytes, from an archive member or a caller's array, and
 * then serves reads from it. Both ways of filling start by emptying the object, and a load builds
 * its array in a local that becomes `data_` only once every byte has arrived, so a failure never
 * exposes partial content. Reading and seeking share `position_`, which stays within 0..`size_`.
 */
#include "archive/memory_file.h"

#include <algorithm>
#include <cstring>

#include "archive/archive.h"
#include "platform/alloc.h"

namespace {

// The first array LoadFromArchive takes for a member; larger members double it as
// their bytes arrive, up to the member's size.
constexpr uint32_t kFirstCapacity = 1u << 20;

}  // namespace

MemoryFile::MemoryFile() : time_(), size_(0), position_(0), data_(nullptr) {}

MemoryFile::~MemoryFile() { Clear(); }

void MemoryFile::Clear() {
  nq::platform::Free(data_);
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
  name_.clear();
}

bool MemoryFile::Assign(const char* name, const void* data, uint32_t size, const nqFileTime& time) {
  // The old content goes first, so `data` and `name` must not point into this object.
  Clear();
  if (size != 0 && data == nullptr) return false;
  if (size != 0) {
    data_ = static_cast<uint8_t*>(nq::platform::Allocate(size));
    if (data_ == nullptr) return false;
    std::memcpy(data_, data, size);
  }
  name_ = name != nullptr ? name : "";
  size_ = size;
  time_ = time;
  return true;
}

bool MemoryFile::LoadFromArchive(nqArchive* archive, const char* name) {
  Clear();
  name_ = name != nullptr ? name : "";
  if (archive == nullptr) return false;
  void* member = archive->OpenMember(name, nullptr);
  if (member == nullptr) return false;
  const uint32_t size = archive->GetMemberSize(member);
  uint32_t capacity = std::min(size, kFirstCapacity);
  uint8_t* data = nullptr;
  if (capacity != 0) {
    data = static_cast<uint8_t*>(nq::platform::Allocate(capacity));
    if (data == nullptr) {
      archive->CloseMember(member);
      Clear();
      return false;
    }
  }
  uint32_t filled = 0;
  bool ok = true;
  while (filled < size) {
    if (filled == capacity) {
      // Doubled in 64 bits because 2^31 * 2 would wrap to 0 in 32. A 5 MiB member grows through 1,
      // 2, 4 and 5 MiB.
      const uint32_t grown =
          static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{capacity} * 2));
      // Kept apart from `data`, so that the old array can still be freed when growing fails.
      uint8_t* larger = static_cast<uint8_t*>(nq::platform::Reallocate(data, grown));
      if (larger == nullptr) {
        ok = false;
        break;
      }
      data = larger;
      capacity = grown;
    }
    // Goes in as the free room and comes back as the bytes delivered.
    uint32_t count = capacity - filled;
    if (!archive->ReadMember(member, data + filled, &count)) {
      ok = false;
      break;
    }
    if (count == 0) break;  // the chain ended before the stated size
    filled += count;
  }
  if (!ok || filled != size) {
    nq::platform::Free(data);
    archive->CloseMember(member);
    Clear();
    return false;
  }
  archive->GetMemberTime(member, &time_);
  archive->CloseMember(member);
  data_ = data;
  size_ = size;
  position_ = 0;
  return true;
}

bool MemoryFile::Read(void* destination, uint32_t count, uint32_t* delivered) {
  if (data_ == nullptr || destination == nullptr) return false;
  position_ = std::min(position_, size_);
  // Subtracting from the size avoids the overflow that `position_ + count` could have. At the end
  // of the data this is 0, and the call still succeeds.
  const uint32_t n = std::min(count, size_ - position_);
  std::memcpy(destination, data_ + position_, n);
  position_ += n;
  if (delivered != nullptr) *delivered = n;
  return true;
}

void MemoryFile::Seek(uint32_t position) { position_ = std::min(position, size_); }
