#include "memory/vram_mem.h"

#include <new>

#include "diagnostics/report.h"
#include "platform/autolock.h"

namespace {

// The heap's initial size.
constexpr size_t kInitialHeapSize = 0xFFFF;
// Every counter of the pool is 32 bits wide.
constexpr uint64_t kMaxCount = 0xFFFFFFFFu;

}  // namespace

nqVRamMem::nqVRamMem() : maximum_(0), used_(0), heap_(nullptr) {}

nqVRamMem::~nqVRamMem() {
  // Destroy, as far as a destructor may: when the lock cannot be taken the pool is torn
  // down without it, and nothing is reported.
  nqAutoLock lock(&lock_, false);
  lock.LockNoThrow();
  TearDown();
}

bool nqVRamMem::Init(uint32_t maximum) {
  nqAutoLock lock(&lock_);
  Destroy();
  maximum_ = maximum;
  heap_ = nq::platform::PrivateHeapCreate(kInitialHeapSize);
  if (heap_ == nullptr) {
    used_ = 0;
    return false;
  }
  return true;
}

void* nqVRamMem::AllocM(uint32_t size) {
  nqAutoLock lock(&lock_);
  if (heap_ == nullptr) return nullptr;
  // The sum is taken in 64 bits: with a maximum near 4 GiB a 32-bit sum would wrap
  // and let an oversized request through.
  if (uint64_t{used_} + size > maximum_) {
    ReportMessage(kReportError, "nqVRamMem::AllocM(size = %u):Beyound the max memory limit(%u)!",
                  size, maximum_);
    if (!Reclaim(size)) return nullptr;
  }
  // A size whose padded value does not fit in 32 bits, or whose padding would carry
  // used past 32 bits, fails like an allocation failure.
  if (size > 0xFFFFFFFCu) return nullptr;
  return Take((size + 3u) & ~3u, true);
}

void** nqVRamMem::NewArray(int32_t row, int32_t col, int32_t sizeoftype) {
  nqAutoLock lock(&lock_);
  if (heap_ == nullptr) return nullptr;
  // Zero or negative dimensions, and totals that do not fit in 32 bits, are invalid.
  // The total is built in 64 bits one factor at a time, so that it cannot wrap.
  bool valid = row > 0 && col > 0 && sizeoftype > 0;
  uint64_t total = 0;
  if (valid) {
    uint64_t rowBytes = uint64_t(col) * uint64_t(sizeoftype);  // below 2^62
    valid = rowBytes <= kMaxCount;
    if (valid) {
      rowBytes += sizeof(void*);
      valid = rowBytes <= kMaxCount / uint64_t(row);
      total = rowBytes * uint64_t(row);
    }
  }
  if (!valid) {
    ReportMessage(kReportError,
                  "nqVRamMem::NewArray(row = %d,col = %d,sizeoftype = %d):This kind condition of "
                  "mem is invalid!",
                  row, col, sizeoftype);
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(total);
  if (uint64_t{used_} + size > maximum_ && !Reclaim(size)) {
    ReportMessage(kReportError, "nqVRamMem::NewArray(size = %u):Beyound the max memory limit(%u)!",
                  size, maximum_);
    return nullptr;
  }
  void** table = static_cast<void**>(Take(size, false));
  if (table == nullptr) return nullptr;
  unsigned char* data = reinterpret_cast<unsigned char*>(table + row);
  const size_t rowSize = size_t(col) * size_t(sizeoftype);
  for (int32_t i = 0; i < row; ++i) table[i] = data + size_t(i) * rowSize;
  return table;
}

void nqVRamMem::FreeM(void* address) {
  if (address == nullptr) return;
  nqAutoLock lock(&lock_);
  if (heap_ == nullptr) return;
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return;
  nqMemBlock& record = it->second;
  --record.useCount;
  if (record.useCount > 0) return;
  record.state = kBlockFreed;
  used_ -= record.size;
  Forget(it);
}

bool nqVRamMem::Reclaim(uint32_t size) {
  nqAutoLock lock(&lock_);
  if (heap_ == nullptr) return false;
  // FreeM removes a record when it marks it freed, so this search finds nothing in
  // normal operation; it stays for records left in the freed state.
  uint64_t total = 0;
  if (size != 0) {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      if (it->second.state != kBlockFreed) {
        ++it;
        continue;
      }
      total += it->second.size;
      it = Forget(it);
      if (total >= size) break;
    }
  }
  used_ = total >= used_ ? 0 : used_ - static_cast<uint32_t>(total);
  // Padding may carry used a few bytes past the maximum; the free space is then 0
  // rather than a wrapped difference that would let any request through.
  const uint32_t freeSize = used_ >= maximum_ ? 0 : maximum_ - used_;
  return freeSize > size;
}

void nqVRamMem::Destroy() {
  nqAutoLock lock(&lock_);
  TearDown();
}

void nqVRamMem::TearDown() {
  if (heap_ == nullptr) return;
  for (auto it = blocks_.begin(); it != blocks_.end();) it = Forget(it);
  maximum_ = 0;
  used_ = 0;
  nq::platform::PrivateHeapDestroy(heap_);
  heap_ = nullptr;
}

void* nqVRamMem::Take(uint32_t size, bool zeroFill) {
  // used would no longer fit in 32 bits.
  if (uint64_t{used_} + size > kMaxCount) return nullptr;
  void* block = nq::platform::PrivateHeapAlloc(heap_, size, zeroFill);
  if (block == nullptr) return nullptr;
  try {
    blocks_[block] = nqMemBlock{block, size, kBlockInUse, 1};
  } catch (const std::bad_alloc&) {
    nq::platform::PrivateHeapFree(heap_, block);
    return nullptr;
  }
  used_ += size;
  return block;
}

std::map<const void*, nqMemBlock>::iterator nqVRamMem::Forget(
    std::map<const void*, nqMemBlock>::iterator it) {
  nq::platform::PrivateHeapFree(heap_, it->second.address);
  return blocks_.erase(it);
}

bool nqVRamMem::IsInitialised() const {
  nqAutoLock lock(&lock_);
  return heap_ != nullptr;
}

uint32_t nqVRamMem::GetMaximum() const {
  nqAutoLock lock(&lock_);
  return maximum_;
}

uint32_t nqVRamMem::GetUsed() const {
  nqAutoLock lock(&lock_);
  return used_;
}

bool nqVRamMem::GetBlock(const void* address, nqMemBlock* record) const {
  nqAutoLock lock(&lock_);
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return false;
  if (record != nullptr) *record = it->second;
  return true;
}
