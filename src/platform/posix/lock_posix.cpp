/*
 * Implements a critical section as a recursive pthread mutex constructed in place inside the
 * object's own storage.
 */
#include "platform/lock.h"

#include <pthread.h>

#include <new>

#include "platform/error.h"
#include "platform/fault.h"
#include "platform/posix/posix_util.h"

namespace nq::platform {

static_assert(sizeof(pthread_mutex_t) <= 48, "CriticalSection storage too small");

static pthread_mutex_t* Mutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may enter again without deadlock; after two successful Enter calls, two
  // Leave calls are needed before another thread gets in.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Mutex(storage_)); }

bool CriticalSection::Enter() {
  if (FaultHit(Call::kEnterCriticalSection)) return false;
  // pthread functions return the error code instead of reporting it through errno, so rc itself is
  // mapped.
  const int rc = pthread_mutex_lock(Mutex(storage_));
  if (rc != 0) {
    SetThreadError(ErrorFromErrno(rc));
    return false;
  }
  return true;
}

void CriticalSection::Leave() { pthread_mutex_unlock(Mutex(storage_)); }

}  // namespace nq::platform
