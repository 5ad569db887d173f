// nqVRamMem: the heap pool.
//
// Blocks come from a private heap of the pool's own, zero-filled and padded to a
// multiple of 4 bytes, as long as the counted sizes of the live blocks stay within the
// maximum given to Init. NewArray builds a two-dimensional array in one block: a table
// of row pointers followed by the rows. Destroy frees every block and the heap at once.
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
#include "platform/memory.h"

class nqVRamMem final {
 public:
  // Maximum and used 0, no heap, no records.
  nqVRamMem();
  // Destroy, then the lock goes. When the lock cannot be taken, the pool is destroyed
  // without it (it is the pool's last use) and nothing is reported or thrown.
  virtual ~nqVRamMem();
  nqVRamMem(const nqVRamMem&) = delete;
  nqVRamMem& operator=(const nqVRamMem&) = delete;

  // Destroys any earlier heap and its blocks, stores the maximum and creates a fresh
  // private heap. Returns true when the heap was created; false (no report) otherwise,
  // and the pool is then not initialised.
  bool Init(uint32_t maximum);

  // Returns a zero-filled block of `size` bytes whose counted size is `size` padded up
  // to a multiple of 4, or null. Null with no report before Init or when the heap has
  // no memory; when used + size would pass the maximum it reports
  // "nqVRamMem::AllocM(size = %u):Beyound the max memory limit(%u)!" and returns null
  // unless Reclaim makes room.
  void* AllocM(uint32_t size);

  // Builds a row × col array of `sizeoftype`-byte elements in one block of
  // row × (col × sizeoftype + sizeof(void*)) bytes, not zero-filled: entry i of the
  // returned pointer table points to row i, and the rows follow the table back to back.
  // Index it as static_cast<T*>(array[i])[j]; give it back with one FreeM of the
  // returned address. Returns null: silently before Init or when the heap has no memory;
  // reporting "nqVRamMem::NewArray(row = %d,col = %d,sizeoftype = %d):This kind
  // condition of mem is invalid!" for a dimension that is 0 or negative or a total that
  // does not fit in 32 bits; reporting
  // "nqVRamMem::NewArray(size = %u):Beyound the max memory limit(%u)!" when the total
  // would pass the maximum and Reclaim cannot make room.
  void** NewArray(int32_t row, int32_t col, int32_t sizeoftype);

  // Frees the block that starts exactly at `address` once its use count reaches zero,
  // and takes its counted size off used. Null, an address that starts no live block, or
  // a pool that is not initialised: nothing happens.
  void FreeM(void* address);

  // Frees the blocks whose records are in state kBlockFreed until `size` bytes are
  // gone, then returns true when the free space (maximum − used) exceeds `size`. False
  // before Init.
  bool Reclaim(uint32_t size);

  // Frees every block and the heap; maximum and used go back to 0. Does nothing when
  // not initialised.
  void Destroy();

  // For diagnostics and tests, each read under the lock.
  bool IsInitialised() const;
  uint32_t GetMaximum() const;
  uint32_t GetUsed() const;
  // Copies the record of the block that starts at `address`; false when there is none.
  bool GetBlock(const void* address, nqMemBlock* record) const;

 private:
  // Takes a block of exactly `size` bytes from the heap and records it, counted at
  // `size`, as one live block. Null, with nothing recorded, when used would pass 32
  // bits, the heap has no memory or the record cannot be stored.
  void* Take(uint32_t size, bool zeroFill);
  // Destroy's work, with the lock held (or, in the destructor, not to be had).
  void TearDown();
  // Frees one block to the heap and forgets its record; returns the next record.
  std::map<const void*, nqMemBlock>::iterator Forget(
      std::map<const void*, nqMemBlock>::iterator it);

  uint32_t maximum_;
  uint32_t used_;
  nq::platform::HeapHandle heap_;
  std::map<const void*, nqMemBlock> blocks_;
  mutable nq::platform::CriticalSection lock_;
};
