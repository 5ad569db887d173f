#include "platform/fault.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/error.h"

namespace nq::platform {
namespace {

// What a fault and a short transfer both keep: whether it is armed, how many calls
// were counted since, and which call it takes.
struct Trigger {
  bool armed = false;
  int seen = 0;
  int nth = 0;
};

struct Fault : Trigger {
  uint32_t error = 0;
  bool sticky = false;
};

struct ShortTransfer : Trigger {
  uint32_t limit = 0;
};

// Every field of every trigger is read and written under g_lock. g_armedCount mirrors
// the number of armed triggers so that the common case, nothing armed, takes no lock;
// it is only changed under g_lock.
std::mutex g_lock;
Fault g_faults[static_cast<int>(Call::kCount)];
ShortTransfer g_shorts[static_cast<int>(Call::kCount)];
std::atomic<int> g_armedCount{0};

void DisarmLocked(Trigger& t) {
  if (!t.armed) return;
  t.armed = false;
  g_armedCount.fetch_sub(1, std::memory_order_relaxed);
}

void ArmLocked(Trigger& t, int nth) {
  DisarmLocked(t);
  t.seen = 0;
  t.nth = nth < 1 ? 1 : nth;
  t.armed = true;
  g_armedCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void InjectFault(Call call, int nth, uint32_t error, bool sticky) {
  std::lock_guard<std::mutex> guard(g_lock);
  Fault& f = g_faults[static_cast<int>(call)];
  ArmLocked(f, nth);
  f.error = error;
  f.sticky = sticky;
}

void InjectShortTransfer(Call call, int nth, uint32_t limit) {
  std::lock_guard<std::mutex> guard(g_lock);
  ShortTransfer& s = g_shorts[static_cast<int>(call)];
  ArmLocked(s, nth);
  s.limit = limit;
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
