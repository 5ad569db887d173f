// nqAutoLock: the scoped guard through which the library takes every critical section.
//
// Used only as a local object of one function on one thread. When the section cannot
// be entered, Lock() throws an `unsigned long` holding 0xC0000017 (the system's
// out-of-memory status). Nothing in the library catches it; it leaves the operation
// that tried to lock.
//
// Destructors are the exception: an exception leaving one ends the process
// (std::terminate). So a destructor takes its lock with LockNoThrow and, when the
// section cannot be entered, goes on without it: destruction is the object's last use,
// and no other thread may be using it then. It reports nothing about the failure, and
// calls nothing that would take the lock again.
#pragma once

#include "platform/lock.h"

constexpr unsigned long kLockFailureStatus = 0xC0000017UL;

class nqAutoLock final {
 public:
  // Stores the section; enters it at once when `lockNow` is true.
  nqAutoLock(nq::platform::CriticalSection* section, bool lockNow = true);
  // Leaves the section if this guard holds it.
  ~nqAutoLock();
  nqAutoLock(const nqAutoLock&) = delete;
  nqAutoLock& operator=(const nqAutoLock&) = delete;

  // Enters the section and sets the flag; throws kLockFailureStatus when it cannot.
  void Lock();
  // As Lock, but answers false, with the flag clear, instead of throwing. For destructors.
  bool LockNoThrow() noexcept;
  // Leaves the section and clears the flag. It does not look at the flag first.
  void Unlock();
  bool IsLocked() const { return locked_; }

 private:
  nq::platform::CriticalSection* section_;
  bool locked_;
};
