// A re-entrant critical section: the thread that holds it may enter it again, and must
// leave it as often as it entered. Windows: CRITICAL_SECTION. POSIX: a recursive
// pthread mutex.
#pragma once

#include <cstdint>

namespace nq::platform {

class CriticalSection final {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Enters the section, waiting while another thread holds it. Returns false when the
  // section cannot be entered (the OS is out of resources, or a test armed a fault on
  // Call::kEnterCriticalSection); the section is then not held.
  bool Enter();
  // Leaves the section once. Only the holding thread may call it.
  void Leave();

 private:
  // Opaque storage for the OS object, so that no OS header leaks out of the backends.
  alignas(8) unsigned char storage_[48];
};

}  // namespace nq::platform
