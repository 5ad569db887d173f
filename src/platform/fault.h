// Fault injection: the seam through which a test makes a chosen OS call fail.
//
// Every backend function that wraps an OS call asks FaultHit() first. When a fault is
// armed for that call and its turn has come, the wrapper skips the real call, leaves
// the armed error as the thread's last error and returns the call's failure result.
// That is how disk-full, short-read, failed-open and out-of-memory paths are reached
// in tests on both platforms. With nothing armed, FaultHit() costs one relaxed load.
//
// The seam is process-wide and shared by all threads: arming, clearing and counting are
// serialised by one lock, so a call counts exactly once and sees either the old fault or
// the new one, never a mixture of the two.
#pragma once

#include <cstdint>

namespace nq::platform {

enum class Call : int {
  kCreateFile,
  kReadFile,
  kWriteFile,
  kSetFilePointer,
  kSetEndOfFile,
  kFlushFileBuffers,
  kGetFileSize,
  kCloseHandle,
  kDeleteFile,
  kEnterCriticalSection,
  kHeapCreate,
  kHeapAlloc,
  kVirtualAlloc,
  kVirtualFree,
  kAlloc,  // every C-heap allocation of the library (platform/alloc.h), zlib's included
  kGetFileTime,
  kGetTempPath,
  kGetTempFileName,
  kCount
};

// Arms a fault: counting from now, the nth call (1 = the very next one) of `call`
// fails with `error` as the thread's last error. With `sticky`, that call and every
// later one fail until ClearFaults(). Arming a call again replaces its earlier fault.
// Calls from every thread count.
void InjectFault(Call call, int nth, uint32_t error, bool sticky = false);

// Arms a short transfer: counting from now, the nth call of `call` (kReadFile or
// kWriteFile) moves at most `limit` bytes and reports success, as a read that meets the
// end of a file or a write to a nearly full disk may. Counted apart from the faults of
// InjectFault; ClearFaults disarms it as well.
void InjectShortTransfer(Call call, int nth, uint32_t limit);

// How many transfers of `call` were counted since its short transfer was last armed.
int TransfersSeen(Call call);

// Disarms every fault and short transfer.
void ClearFaults();

// How many calls of `call` were counted since it was last armed (for tests).
int FaultCallsSeen(Call call);

// For the backends: counts one call of `call` and returns true when it must fail,
// having set the thread's last error to the armed error.
bool FaultHit(Call call);

// For the backends' reads and writes: counts one transfer of `call` and returns how many
// of its `count` bytes it may move.
uint32_t FaultTransferLimit(Call call, uint32_t count);

// Arms a fault for the lifetime of a scope and clears all faults when it ends.
class ScopedFault {
 public:
  ScopedFault(Call call, int nth, uint32_t error, bool sticky = false) {
    InjectFault(call, nth, error, sticky);
  }
  ~ScopedFault() { ClearFaults(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace nq::platform
