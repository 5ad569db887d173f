// Private heaps and virtual memory: what the memory pools stand on.
//
// Windows: HeapCreate/HeapAlloc/HeapFree/HeapDestroy and VirtualAlloc/VirtualFree.
// POSIX: a heap of our own that keeps a list of its blocks, so that destroying it frees
// them all at once, and anonymous mappings with mprotect and madvise(MADV_DONTNEED).
//
// Every call that can fail asks the fault seam first (Call::kHeapCreate, kHeapAlloc,
// kVirtualAlloc, kVirtualFree), so tests can make it fail with a chosen last error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nq::platform {

// ---- Private heaps -------------------------------------------------------------------

// Opaque handle of a private heap; null names no heap.
typedef struct PrivateHeap* HeapHandle;

// Creates a growable private heap. Its calls are serialised by the heap itself, so one
// heap may be used from several threads at once. `initialSize` is a hint (Windows
// commits that much at once; the POSIX heap ignores it). Returns the handle, or null
// with the thread's last error set.
HeapHandle PrivateHeapCreate(size_t initialSize);

// Allocates `size` bytes (0 is allowed and gives a unique block) from the heap,
// zero-filled when `zeroFill` is true. The block is aligned for any fundamental type.
// Returns the block, or null when the heap has no more memory (no exception).
void* PrivateHeapAlloc(HeapHandle heap, size_t size, bool zeroFill);

// Gives one block of this heap back. Precondition: `block` is a live block of this
// heap. Returns true; false (last error 87) for a null heap or block.
bool PrivateHeapFree(HeapHandle heap, void* block);

// Destroys the heap and every block still allocated from it, at once. The handle and
// all its blocks are invalid afterwards. Must not race with other calls on the heap.
// Returns false for a null handle.
bool PrivateHeapDestroy(HeapHandle heap);

// ---- Virtual memory ------------------------------------------------------------------

// The size of a virtual-memory page in bytes (a power of two).
size_t PageSize();

// Reserves a fresh region of `size` bytes anywhere in the address space and commits it
// read-write; its pages read as zero. Returns the page-aligned base, or null with the
// thread's last error set (87 for size 0).
void* VirtualReserveCommit(size_t size);

// Commits, read-write, every page that holds a byte of [address, address + size) inside
// a region from VirtualReserveCommit. Pages already committed keep their contents;
// pages committed afresh read as zero. Returns false with the last error set (87 for
// size 0), and then changes nothing.
bool VirtualCommit(void* address, size_t size);

// Decommits every page that holds a byte of [address, address + size): its contents are
// gone and touching it faults until it is committed again. Callers that must keep
// neighbours usable pass page-aligned ranges. Returns false with the last error set
// (87 for size 0).
bool VirtualDecommit(void* address, size_t size);

// Releases the whole region that VirtualReserveCommit returned as `base`, with the
// size it was reserved with. Returns false with the last error set.
bool VirtualRelease(void* base, size_t size);

}  // namespace nq::platform
