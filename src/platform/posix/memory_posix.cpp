// The POSIX private heap and virtual memory.
//
// A private heap is a mutex and a doubly linked list of blocks taken from malloc. Each
// block carries a header in front of the caller's bytes: the list links, the owning
// heap and a tag, so that a free can check that the block is one of this heap's, and
// destroying the heap walks the list once and frees everything. The mutex gives the
// serialisation that a Windows heap created without options has.
//
// Virtual memory is an anonymous private mapping. Committed pages are read-write;
// decommitting throws a page's contents away (MADV_DONTNEED, so it reads as zero when
// it comes back) and makes it inaccessible (PROT_NONE) as a decommitted Windows page is.
#include "platform/memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/posix/posix_util.h"

namespace nq::platform {

namespace {

constexpr uint32_t kLiveTag = 0x4B4C4248;  // "HBLK"
constexpr uint32_t kDeadTag = 0x44414544;

struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  PrivateHeap* owner;
  uint32_t tag;
};

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

}  // namespace

struct PrivateHeap {
  pthread_mutex_t mutex;
  BlockHeader* first;
};

HeapHandle PrivateHeapCreate(size_t /*initialSize*/) {
  if (FaultHit(Call::kHeapCreate)) return nullptr;
  PrivateHeap* heap = new (std::nothrow) PrivateHeap;
  if (heap == nullptr) {
    SetThreadError(kErrorNotEnoughMemory);
    return nullptr;
  }
  const int rc = pthread_mutex_init(&heap->mutex, nullptr);
  if (rc != 0) {
    delete heap;
    SetThreadError(ErrorFromErrno(rc));
    return nullptr;
  }
  heap->first = nullptr;
  return heap;
}

void* PrivateHeapAlloc(HeapHandle heap, size_t size, bool zeroFill) {
  if (heap == nullptr) {
    SetThreadError(kErrorInvalidHandle);
    return nullptr;
  }
  if (FaultHit(Call::kHeapAlloc)) return nullptr;
  if (size > static_cast<size_t>(-1) - sizeof(BlockHeader)) return nullptr;
  const size_t total = sizeof(BlockHeader) + size;
  void* raw = zeroFill ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->owner = heap;
  header->tag = kLiveTag;
  header->prev = nullptr;
  pthread_mutex_lock(&heap->mutex);
  header->next = heap->first;
  if (heap->first != nullptr) heap->first->prev = header;
  heap->first = header;
  pthread_mutex_unlock(&heap->mutex);
  return header + 1;
}

bool PrivateHeapFree(HeapHandle heap, void* block) {
  if (heap == nullptr || block == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  BlockHeader* header = HeaderOf(block);
  pthread_mutex_lock(&heap->mutex);
  if (header->owner != heap || header->tag != kLiveTag) {
    pthread_mutex_unlock(&heap->mutex);
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  if (header->prev != nullptr) {
    header->prev->next = header->next;
  } else {
    heap->first = header->next;
  }
  if (header->next != nullptr) header->next->prev = header->prev;
  header->tag = kDeadTag;
  pthread_mutex_unlock(&heap->mutex);
  std::free(header);
  return true;
}

bool PrivateHeapDestroy(HeapHandle heap) {
  if (heap == nullptr) {
    SetThreadError(kErrorInvalidHandle);
    return false;
  }
  BlockHeader* header = heap->first;
  while (header != nullptr) {
    BlockHeader* next = header->next;
    header->tag = kDeadTag;
    std::free(header);
    header = next;
  }
  pthread_mutex_destroy(&heap->mutex);
  delete heap;
  return true;
}

size_t PageSize() {
  static const size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : static_cast<size_t>(4096);
  }();
  return page;
}

namespace {

// The page-aligned span that covers [address, address + size).
void PageSpan(void* address, size_t size, void** start, size_t* length) {
  const uintptr_t page = PageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
  *start = reinterpret_cast<void*>(begin);
  *length = end - begin;
}

}  // namespace

void* VirtualReserveCommit(size_t size) {
  if (FaultHit(Call::kVirtualAlloc)) return nullptr;
  if (size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    SetThreadError(errno == ENOMEM ? kErrorNotEnoughMemory : ErrorFromErrno(errno));
    return nullptr;
  }
  return base;
}

bool VirtualCommit(void* address, size_t size) {
  if (FaultHit(Call::kVirtualAlloc)) return false;
  if (address == nullptr || size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  void* start;
  size_t length;
  PageSpan(address, size, &start, &length);
  if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  return true;
}

bool VirtualDecommit(void* address, size_t size) {
  if (FaultHit(Call::kVirtualFree)) return false;
  if (address == nullptr || size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  void* start;
  size_t length;
  PageSpan(address, size, &start, &length);
  // Drop the contents first, so that a later commit finds zero pages.
  if (madvise(start, length, MADV_DONTNEED) != 0 || mprotect(start, length, PROT_NONE) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  return true;
}

bool VirtualRelease(void* base, size_t size) {
  if (FaultHit(Call::kVirtualFree)) return false;
  if (base == nullptr || size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  if (munmap(base, size) != 0) {
    SetThreadErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace nq::platform
