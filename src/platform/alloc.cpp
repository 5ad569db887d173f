#include "platform/alloc.h"

#include <cstdint>
#include <cstdlib>

#include "platform/error.h"
#include "platform/fault.h"

namespace nq::platform {
namespace {

// A refusal: the seam has set the armed error already; a real lack of memory sets its own.
void* NoMemory() {
  SetThreadError(kErrorNotEnoughMemory);
  return nullptr;
}

}  // namespace

void* Allocate(size_t size) noexcept {
  if (FaultHit(Call::kAlloc)) return nullptr;
  // malloc(0) may answer null, which would read as a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  return block != nullptr ? block : NoMemory();
}

void* AllocateZeroed(size_t count, size_t size) noexcept {
  if (FaultHit(Call::kAlloc)) return nullptr;
  if (size != 0 && count > SIZE_MAX / size) return NoMemory();
  const size_t total = count * size;
  void* block = std::calloc(1, total == 0 ? 1 : total);
  return block != nullptr ? block : NoMemory();
}

void* Reallocate(void* block, size_t size) noexcept {
  if (FaultHit(Call::kAlloc)) return nullptr;
  // realloc(block, 0) may free the block and answer null.
  void* grown = std::realloc(block, size == 0 ? 1 : size);
  return grown != nullptr ? grown : NoMemory();
}

void Free(void* block) noexcept { std::free(block); }

void* ZlibAlloc(void* /*opaque*/, unsigned int items, unsigned int size) noexcept {
  if (size != 0 && items > SIZE_MAX / size) {
    // Counted like any other allocation, so that the nth call is the nth request.
    if (FaultHit(Call::kAlloc)) return nullptr;
    return NoMemory();
  }
  return Allocate(static_cast<size_t>(items) * size);
}

void ZlibFree(void* /*opaque*/, void* block) noexcept { Free(block); }

}  // namespace nq::platform
