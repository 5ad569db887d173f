#include "component/interfaces.h"

#include <initializer_list>
#include <mutex>

std::atomic<IICF*> g_registry{nullptr};

namespace {

struct IdCache {
  const char* name;
  std::atomic<InterfaceId> id;
};

IdCache g_graphFileId{InterfaceTraits<IGraphFile>::kName, {kNoInterfaceId}};
IdCache g_icfId{InterfaceTraits<IICF>::kName, {kNoInterfaceId}};
IdCache g_debugReportId{InterfaceTraits<IDebugReport>::kName, {kNoInterfaceId}};
IdCache g_objRegistryId{InterfaceTraits<IObjRegistry>::kName, {kNoInterfaceId}};

// Serialises the questions to the registry. Re-entrant, so that a registry whose
// GetInterfaceId itself queries one of our objects on the same thread behaves as it
// would without the lock.
std::recursive_mutex& FillLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The registry is the host's object, built by whatever compiler the host uses: its
// operation table carries none of g++'s type information, so the sanitizer's check of
// the dynamic type is skipped for this one call across the boundary.
__attribute__((no_sanitize("vptr"))) InterfaceId Ask(IICF* registry, const char* name) {
  return registry->GetInterfaceId(name);
}

InterfaceId Lookup(IdCache& cache) {
  const InterfaceId cached = cache.id.load(std::memory_order_acquire);
  if (cached != kNoInterfaceId) return cached;
  std::lock_guard<std::recursive_mutex> guard(FillLock());
  // Another thread may have filled it while this one waited.
  InterfaceId id = cache.id.load(std::memory_order_acquire);
  if (id != kNoInterfaceId) return id;
  IICF* registry = g_registry.load(std::memory_order_acquire);
  if (registry == nullptr) return kNoInterfaceId;
  id = Ask(registry, cache.name);
  cache.id.store(id, std::memory_order_release);
  return id;
}

}  // namespace

template <>
InterfaceId InterfaceIdOf<IGraphFile>() {
  return Lookup(g_graphFileId);
}
template <>
InterfaceId InterfaceIdOf<IICF>() {
  return Lookup(g_icfId);
}
template <>
InterfaceId InterfaceIdOf<IDebugReport>() {
  return Lookup(g_debugReportId);
}
template <>
InterfaceId InterfaceIdOf<IObjRegistry>() {
  return Lookup(g_objRegistryId);
}

void ResetInterfaceIdCaches() {
  for (IdCache* c : {&g_graphFileId, &g_icfId, &g_debugReportId, &g_objRegistryId}) {
    c->id.store(kNoInterfaceId, std::memory_order_release);
  }
}
