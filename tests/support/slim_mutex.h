// A mutex for tests that count the process's kernel handles.
#pragma once

#include <windows.h>

namespace kro::test {

// Over the system's slim reader/writer lock, which makes no kernel object. The runtime's
// std::mutex makes an event the first time two threads meet on it and keeps it until the mutex
// is destroyed, so a recorder that outlives a handle baseline would show one more handle
// whenever its first contention happens to fall after the baseline.
class SlimMutex {
 public:
  SlimMutex() = default;
  SlimMutex(const SlimMutex&) = delete;
  SlimMutex& operator=(const SlimMutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&mLock); }
  void unlock() { ReleaseSRWLockExclusive(&mLock); }

 private:
  SRWLOCK mLock = SRWLOCK_INIT;
};

}  // namespace kro::test
