#include "platform/fault.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/error.h"

namespace nq::platform {
namespace {

struct Fault {
  bool armed = false;
  int seen = 0;
  int nth = 0;
  uint32_t error = 0;
  bool sticky = false;
};

// Every field of every fault is read and written under g_lock. g_armedCount mirrors the
// number of armed faults so that the common case, nothing armed, takes no lock; it is
// only changed under g_lock.
std::mutex g_lock;
Fault g_faults[static_cast<int>(Call::kCount)];
std::atomic<int> g_armedCount{0};

struct ShortTransfer {
  bool armed = false;
  int seen = 0;
  int nth = 0;
  uint32_t limit = 0;
};
ShortTransfer g_shorts[static_cast<int>(Call::kCount)];

void DisarmLocked(ShortTransfer& s) {
  if (!s.armed) return;
  s.armed = false;
  g_armedCount.fetch_sub(1, std::memory_order_relaxed);
}

void DisarmLocked(Fault& f) {
  if (!f.armed) return;
  f.armed = false;
  g_armedCount.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

void InjectFault(Call call, int nth, uint32_t error, bool sticky) {
  std::lock_guard<std::mutex> guard(g_lock);
  Fault& f = g_faults[static_cast<int>(call)];
  DisarmLocked(f);
  f.seen = 0;
  f.nth = nth < 1 ? 1 : nth;
  f.error = error;
  f.sticky = sticky;
  f.armed = true;
  g_armedCount.fetch_add(1, std::memory_order_relaxed);
}

void InjectShortTransfer(Call call, int nth, uint32_t limit) {
  std::lock_guard<std::mutex> guard(g_lock);
  ShortTransfer& s = g_shorts[static_cast<int>(call)];
  DisarmLocked(s);
  s.seen = 0;
  s.nth = nth < 1 ? 1 : nth;
  s.limit = limit;
  s.armed = true;
  g_armedCount.fetch_add(1, std::memory_order_relaxed);
}

void ClearFaults() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (Fault& f : g_faults) DisarmLocked(f);
  for (ShortTransfer& s : g_shorts) DisarmLocked(s);
}

int FaultCallsSeen(Call call) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_faults[static_cast<int>(call)].seen;
}

bool FaultHit(Call call) {
  // A fault armed on another thread becomes visible here through whatever ordered the
  // two threads (the thread start, a lock); tests arm before they start the work.
  if (g_armedCount.load(std::memory_order_relaxed) == 0) return false;
  uint32_t error = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Fault& f = g_faults[static_cast<int>(call)];
    if (!f.armed) return false;
    if (f.seen < INT_MAX) ++f.seen;  // a sticky fault may be hit without end
    const int count = f.seen;
    if (count < f.nth) return false;
    if (count > f.nth && !f.sticky) return false;
    error = f.error;
  }
  SetThreadError(error);
  return true;
}

int TransfersSeen(Call call) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_shorts[static_cast<int>(call)].seen;
}

uint32_t FaultTransferLimit(Call call, uint32_t count) {
  if (g_armedCount.load(std::memory_order_relaxed) == 0) return count;
  std::lock_guard<std::mutex> guard(g_lock);
  ShortTransfer& s = g_shorts[static_cast<int>(call)];
  if (!s.armed) return count;
  if (s.seen < INT_MAX) ++s.seen;
  if (s.seen != s.nth) return count;
  return count < s.limit ? count : s.limit;
}

}  // namespace nq::platform
