#include "component/interfaces.h"

#include <initializer_list>

IICF* g_registry = nullptr;

namespace {

struct IdCache {
  const char* name;
  InterfaceId id;
};

IdCache g_graphFileId{InterfaceTraits<IGraphFile>::kName, kNoInterfaceId};
IdCache g_icfId{InterfaceTraits<IICF>::kName, kNoInterfaceId};
IdCache g_debugReportId{InterfaceTraits<IDebugReport>::kName, kNoInterfaceId};
IdCache g_objRegistryId{InterfaceTraits<IObjRegistry>::kName, kNoInterfaceId};

// The registry is the host's object, built by whatever compiler the host uses: its
// operation table carries none of g++'s type information, so the sanitizer's check of
// the dynamic type is skipped for this one call across the boundary.
__attribute__((no_sanitize("vptr"))) InterfaceId Lookup(IdCache& cache) {
  if (cache.id != kNoInterfaceId) return cache.id;
  if (g_registry == nullptr) return kNoInterfaceId;
  cache.id = g_registry->GetInterfaceId(cache.name);
  return cache.id;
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
    c->id = kNoInterfaceId;
  }
}
