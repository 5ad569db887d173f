#include "platform/fault.h"

#include <atomic>

#include "platform/error.h"

namespace nq::platform {
namespace {

struct Fault {
  std::atomic<bool> armed{false};
  std::atomic<int> seen{0};
  std::atomic<int> nth{0};
  std::atomic<uint32_t> error{0};
  std::atomic<bool> sticky{false};
};

Fault g_faults[static_cast<int>(Call::kCount)];
std::atomic<int> g_armedCount{0};

}  // namespace

void InjectFault(Call call, int nth, uint32_t error, bool sticky) {
  Fault& f = g_faults[static_cast<int>(call)];
  if (f.armed.exchange(false)) g_armedCount.fetch_sub(1);
  f.seen.store(0);
  f.nth.store(nth < 1 ? 1 : nth);
  f.error.store(error);
  f.sticky.store(sticky);
  f.armed.store(true);
  g_armedCount.fetch_add(1);
}

void ClearFaults() {
  for (Fault& f : g_faults) {
    if (f.armed.exchange(false)) g_armedCount.fetch_sub(1);
  }
}

int FaultCallsSeen(Call call) { return g_faults[static_cast<int>(call)].seen.load(); }

bool FaultHit(Call call) {
  if (g_armedCount.load(std::memory_order_relaxed) == 0) return false;
  Fault& f = g_faults[static_cast<int>(call)];
  if (!f.armed.load()) return false;
  const int count = f.seen.fetch_add(1) + 1;
  const int nth = f.nth.load();
  if (count < nth) return false;
  if (count > nth && !f.sticky.load()) return false;
  SetThreadError(f.error.load());
  return true;
}

}  // namespace nq::platform
