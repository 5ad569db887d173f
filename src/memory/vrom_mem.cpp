#include "memory/vrom_mem.h"

#include <new>

#include "diagnostics/report.h"
#include "platform/autolock.h"
#include "platform/memory.h"

nqVRomMem::nqVRomMem() : initialised_(0), regionSize_(0), base_(nullptr), used_(0) {}

nqVRomMem::~nqVRomMem() {
  // Destroy, as far as a destructor may: when the lock cannot be taken the region is
  // released without it, and nothing is reported.
  nqAutoLock lock(&lock_, false);
  lock.LockNoThrow();
  TearDown();
}

bool nqVRomMem::Init(uint32_t size) {
  nqAutoLock lock(&lock_);
  Destroy();
  void* base = nq::platform::VirtualReserveCommit(size);
  if (base == nullptr) {
    ReportMessage(kReportError, "nqVRomMem::Init(size = %u): Alloc memory failed!", size);
    return false;
  }
  base_ = static_cast<unsigned char*>(base);
  regionSize_ = size;
  used_ = 0;
  initialised_ = 1;
  return true;
}

void* nqVRomMem::AllocM(uint32_t size) {
  nqAutoLock lock(&lock_);
  if (!initialised_) return nullptr;
  if (size == 0) {
    ReportMessage(kReportError,
                  "nqVRomMem::AllocM(size = %u):This kind condition of mem is invalid!", size);
    return nullptr;
  }
  const uint32_t freeSize = regionSize_ - used_;
  if (size > freeSize) {
    ReportMessage(kReportError,
                  "nqVRomMem::AllocM(size = %u):Not enough memory avaliable!\nThe free size = %u",
                  size, freeSize);
    return nullptr;
  }
  unsigned char* block = base_ + used_;
  // Makes usable again any page an earlier FreeM gave back. Blocks only ever move
  // forward, so this finds the pages committed; its result does not matter.
  nq::platform::VirtualCommit(block, size);
  try {
    blocks_[block] = nqMemBlock{block, size, kBlockInUse, 1};
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the record: the space stays free
  }
  used_ += size;
  return block;
}

void nqVRomMem::FreeM(void* address) {
  nqAutoLock lock(&lock_);
  if (!initialised_ || address == nullptr) return;
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return;
  nqMemBlock& record = it->second;
  --record.useCount;
  if (record.useCount > 0 || record.state == kBlockFreed) return;
  record.state = kBlockFreed;
  // Only pages wholly inside the block go back: its first and last pages may hold
  // neighbouring blocks that are still in use. The space is not reused before the next
  // Init, so the partly shared pages may simply stay committed.
  const uintptr_t page = nq::platform::PageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t last = (start + record.size) & ~(page - 1);
  if (last > first) {
    nq::platform::VirtualDecommit(reinterpret_cast<void*>(first), last - first);
  }
}

void nqVRomMem::Destroy() {
  nqAutoLock lock(&lock_);
  TearDown();
}

void nqVRomMem::TearDown() {
  if (!initialised_) return;
  used_ = 0;
  blocks_.clear();
  nq::platform::VirtualRelease(base_, regionSize_);
  base_ = nullptr;
  regionSize_ = 0;
  initialised_ = 0;
}

bool nqVRomMem::IsInitialised() const {
  nqAutoLock lock(&lock_);
  return initialised_ != 0;
}

void* nqVRomMem::GetBase() const {
  nqAutoLock lock(&lock_);
  return base_;
}

uint32_t nqVRomMem::GetRegionSize() const {
  nqAutoLock lock(&lock_);
  return regionSize_;
}

uint32_t nqVRomMem::GetUsed() const {
  nqAutoLock lock(&lock_);
  return used_;
}

bool nqVRomMem::GetBlock(const void* address, nqMemBlock* record) const {
  nqAutoLock lock(&lock_);
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return false;
  if (record != nullptr) *record = it->second;
  return true;
}
