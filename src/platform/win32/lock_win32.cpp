#include "platform/lock.h"

#include <new>

#include "platform/fault.h"
#include "platform/win32/win32_util.h"

namespace nq::platform {

static_assert(sizeof(CRITICAL_SECTION) <= 48, "CriticalSection storage too small");

static CRITICAL_SECTION* Section(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

CriticalSection::CriticalSection() { ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Section(storage_)); }

bool CriticalSection::Enter() {
  // Since Windows XP, EnterCriticalSection raises no exception for lack of memory;
  // the failure path is reached through the fault seam.
  if (FaultHit(Call::kEnterCriticalSection)) return false;
  ::EnterCriticalSection(Section(storage_));
  return true;
}

void CriticalSection::Leave() { ::LeaveCriticalSection(Section(storage_)); }

}  // namespace nq::platform
