/*
 * Ties a critical section to a scope; locked_ records whether the destructor owes a Leave.
 */
#include "platform/autolock.h"

nqAutoLock::nqAutoLock(nq::platform::CriticalSection* section, bool lockNow)
    : section_(section), locked_(false) {
  if (lockNow) Lock();
}

nqAutoLock::~nqAutoLock() {
  if (locked_) {
    section_->Leave();
    locked_ = false;
  }
}

void nqAutoLock::Lock() {
  if (!section_->Enter()) throw kLockFailureStatus;
  locked_ = true;
}

bool nqAutoLock::LockNoThrow() noexcept {
  locked_ = section_->Enter();
  return locked_;
}

void nqAutoLock::Unlock() {
  section_->Leave();
  // Clearing the flag keeps the destructor from leaving a second time.
  locked_ = false;
}
