// The C heap, through the fault seam.
//
// Everything in the library that takes memory from the C heap (the loader's file block,
// the listener list, the registry's tables and objects, and zlib's state) takes it here,
// so that a test can refuse the nth allocation with InjectFault(Call::kAlloc, ...) just
// as it fails the nth file read. The blocks are the C library's (malloc and free), and
// every function here may be called from any thread.
//
// The pools' private heaps and virtual memory have their own entries (platform/memory.h).
#pragma once

#include <cstddef>
#include <new>

namespace nq::platform {

// A block of `size` bytes (a size of 0 gets a block of its own all the same), not
// initialised, aligned for any fundamental type. Null when no memory is available: the
// thread's last error is then kErrorNotEnoughMemory, or the error armed on Call::kAlloc.
// Never throws.
void* Allocate(size_t size) noexcept;

// As Allocate for count × size bytes, zero-filled. Null also when the product does not
// fit in size_t.
void* AllocateZeroed(size_t count, size_t size) noexcept;

// Resizes a block of this heap (null: as Allocate), keeping its first bytes. Returns the
// block, which may have moved. On failure returns null and leaves `block` as it was,
// still the caller's to free. One call of Call::kAlloc.
void* Reallocate(void* block, size_t size) noexcept;

// Gives back a block from Allocate, AllocateZeroed or Reallocate. Null does nothing.
void Free(void* block) noexcept;

// zlib's allocator pair, with exactly the types of its alloc_func and free_func, so that
// a stream takes them as they are:
//     z_stream stream = {};
//     stream.zalloc = nq::platform::ZlibAlloc;
//     stream.zfree = nq::platform::ZlibFree;
// `opaque` is not used. ZlibAlloc returns items × size bytes from Allocate, or null (zlib's
// Z_NULL) when no memory is available or the product does not fit.
void* ZlibAlloc(void* opaque, unsigned int items, unsigned int size) noexcept;
void ZlibFree(void* opaque, void* block) noexcept;

// A base for the library's classes whose objects live on this heap: `new (std::nothrow)
// T(...)`, the form the library uses, yields null through the seam when no memory is
// available; a plain `new T` throws std::bad_alloc then, as usual. Objects are deleted
// as usual. The base is empty and adds nothing to the object's layout.
class HeapAllocated {
 public:
  static void* operator new(size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
  }
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
  static void operator delete(void* block) noexcept { Free(block); }
  // Called only when a constructor throws after the non-throwing new.
  static void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
};

}  // namespace nq::platform
