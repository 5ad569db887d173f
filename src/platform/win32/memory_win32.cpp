// The Win32 private heap and virtual memory: the system's own calls behind the seam.
#include "platform/memory.h"

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/win32/win32_util.h"

namespace nq::platform {

HeapHandle PrivateHeapCreate(size_t initialSize) {
  if (FaultHit(Call::kHeapCreate)) return nullptr;
  // No options: the heap serialises its own calls. A maximum of 0 makes it growable.
  return reinterpret_cast<HeapHandle>(::HeapCreate(0, initialSize, 0));
}

void* PrivateHeapAlloc(HeapHandle heap, size_t size, bool zeroFill) {
  if (heap == nullptr) {
    SetThreadError(kErrorInvalidHandle);
    return nullptr;
  }
  if (FaultHit(Call::kHeapAlloc)) return nullptr;
  return ::HeapAlloc(reinterpret_cast<HANDLE>(heap), zeroFill ? HEAP_ZERO_MEMORY : 0, size);
}

bool PrivateHeapFree(HeapHandle heap, void* block) {
  if (heap == nullptr || block == nullptr) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  return ::HeapFree(reinterpret_cast<HANDLE>(heap), 0, block) != 0;
}

bool PrivateHeapDestroy(HeapHandle heap) {
  if (heap == nullptr) {
    SetThreadError(kErrorInvalidHandle);
    return false;
  }
  return ::HeapDestroy(reinterpret_cast<HANDLE>(heap)) != 0;
}

size_t PageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return page;
}

void* VirtualReserveCommit(size_t size) {
  if (FaultHit(Call::kVirtualAlloc)) return nullptr;
  if (size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return nullptr;
  }
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

bool VirtualCommit(void* address, size_t size) {
  if (FaultHit(Call::kVirtualAlloc)) return false;
  if (address == nullptr || size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  return ::VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

bool VirtualDecommit(void* address, size_t size) {
  if (FaultHit(Call::kVirtualFree)) return false;
  // A size of 0 would make VirtualFree decommit the whole region: refuse it.
  if (address == nullptr || size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  return ::VirtualFree(address, size, MEM_DECOMMIT) != 0;
}

bool VirtualRelease(void* base, size_t size) {
  if (FaultHit(Call::kVirtualFree)) return false;
  if (base == nullptr || size == 0) {
    SetThreadError(kErrorInvalidParameter);
    return false;
  }
  // MEM_RELEASE takes the whole region and wants a size of 0.
  return ::VirtualFree(base, 0, MEM_RELEASE) != 0;
}

}  // namespace nq::platform
