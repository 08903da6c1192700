// The library's locks: a re-entrant critical section, a shared/exclusive lock that is the
// system's slim reader/writer lock when the system has one and a portable writer-preferring lock
// otherwise, and their scope guards.
#pragma once

#include <windows.h>

#include <memory>

namespace kro {

class CriticalSection {
 public:
  CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  virtual ~CriticalSection();
  virtual void Enter();
  virtual void Leave();
  // The platform lock, for the condition variables that wait on it.
  CRITICAL_SECTION* Native() { return &mSection; }

 private:
  CRITICAL_SECTION mSection;
};

std::unique_ptr<CriticalSection> CreateCriticalSection();

class CritSectionGuard {
 public:
  explicit CritSectionGuard(CriticalSection& lock) : mLock(lock) { mLock.Enter(); }
  CritSectionGuard(const CritSectionGuard&) = delete;
  CritSectionGuard& operator=(const CritSectionGuard&) = delete;
  ~CritSectionGuard() { mLock.Leave(); }

 private:
  CriticalSection& mLock;
};

// Scope over a bare platform critical section that its owner embeds.
class PlainLockScope {
 public:
  explicit PlainLockScope(CRITICAL_SECTION* section) : mSection(section) {
    EnterCriticalSection(mSection);
  }
  PlainLockScope(const PlainLockScope&) = delete;
  PlainLockScope& operator=(const PlainLockScope&) = delete;
  ~PlainLockScope() { LeaveCriticalSection(mSection); }

 private:
  CRITICAL_SECTION* mSection;
};

// Not recursive: a thread never acquires a read-write lock that it already holds.
class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;
  virtual ~ReadWriteLock() = default;
  virtual void AcquireExclusive() = 0;
  virtual void ReleaseExclusive() = 0;
  virtual void AcquireShared() = 0;
  virtual void ReleaseShared() = 0;
};

// The native lock when LoadNativeRwLock finds the system's functions, else the portable one.
std::unique_ptr<ReadWriteLock> CreateReadWriteLock();
// The portable writer-preferring lock, also made directly so that it can be tested.
std::unique_ptr<ReadWriteLock> CreateGenericReadWriteLock();
// Looks the slim reader/writer functions up once; later calls answer the first result.
bool LoadNativeRwLock();

class SharedLockGuard {
 public:
  explicit SharedLockGuard(ReadWriteLock& lock) : mLock(lock) { mLock.AcquireShared(); }
  SharedLockGuard(const SharedLockGuard&) = delete;
  SharedLockGuard& operator=(const SharedLockGuard&) = delete;
  ~SharedLockGuard() { mLock.ReleaseShared(); }

 private:
  ReadWriteLock& mLock;
};

class ExclusiveLockGuard {
 public:
  explicit ExclusiveLockGuard(ReadWriteLock& lock) : mLock(lock) { mLock.AcquireExclusive(); }
  ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
  ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;
  ~ExclusiveLockGuard() { mLock.ReleaseExclusive(); }

 private:
  ReadWriteLock& mLock;
};

}  // namespace kro
