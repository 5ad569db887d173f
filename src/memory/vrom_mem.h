// nqVRomMem: the fixed-region pool.
//
// Init commits one region of virtual memory. AllocM cuts blocks from it one after
// another by bumping an offset: sizes are not padded, blocks are not aligned, and the
// space of a freed block is never handed out again before the next Init. FreeM gives
// back to the system only the pages that lie wholly inside the freed block, so that
// neighbouring blocks sharing its first or last page stay usable. Destroy releases the
// whole region at once.
//
// Thread-safety: every operation takes the pool's re-entrant lock for its whole run
// (and throws kLockFailureStatus when it cannot be taken); one pool may be shared
// between threads. Init and Destroy must not race with users of the pool's blocks.
// Failures worth telling go to ReportMessage at level 100 while the lock is held.
#pragma once

#include <cstdint>
#include <map>

#include "memory/mem_block.h"
#include "platform/lock.h"

class nqVRomMem final {
 public:
  // Not initialised, all counters 0, no records.
  nqVRomMem();
  // Destroy, then the lock goes. When the lock cannot be taken, the region is released
  // without it (it is the pool's last use) and nothing is reported or thrown.
  virtual ~nqVRomMem();
  nqVRomMem(const nqVRomMem&) = delete;
  nqVRomMem& operator=(const nqVRomMem&) = delete;

  // Destroys any earlier region, then commits a fresh read-write region of `size`
  // bytes. Returns true on success (used 0); false when the region cannot be committed,
  // reporting "nqVRomMem::Init(size = %u): Alloc memory failed!"; the pool is then not
  // initialised.
  bool Init(uint32_t size);

  // Returns the next `size` bytes of the region (at base + used), or null: silently
  // before Init; with a report for size 0 or when `size` exceeds the free space.
  void* AllocM(uint32_t size);

  // Gives back the block that starts exactly at `address` once its use count reaches
  // zero: the record stays (state kBlockFreed) and used does not shrink. Null, an
  // address that starts no block, or a pool that is not initialised: nothing happens.
  void FreeM(void* address);

  // Releases the region and forgets every block. Does nothing when not initialised.
  void Destroy();

  // For diagnostics and tests, each read under the lock.
  bool IsInitialised() const;
  void* GetBase() const;
  uint32_t GetRegionSize() const;
  uint32_t GetUsed() const;
  // Copies the record of the block that starts at `address`; false when there is none.
  bool GetBlock(const void* address, nqMemBlock* record) const;

 private:
  // Destroy's work, with the lock held (or, in the destructor, not to be had).
  void TearDown();

  int32_t initialised_;
  uint32_t regionSize_;
  unsigned char* base_;
  uint32_t used_;
  std::map<const void*, nqMemBlock> blocks_;
  mutable nq::platform::CriticalSection lock_;
};
