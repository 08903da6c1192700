#include "base/lock.h"

#include <atomic>

#include "base/condition_variable.h"
#include "base/trace.h"

namespace kro {

CriticalSection::CriticalSection() {
  InitializeCriticalSection(&mSection);
}
CriticalSection::~CriticalSection() {
  DeleteCriticalSection(&mSection);
}
void CriticalSection::Enter() {
  EnterCriticalSection(&mSection);
}
void CriticalSection::Leave() {
  LeaveCriticalSection(&mSection);
}

std::unique_ptr<CriticalSection> CreateCriticalSection() {
  return std::make_unique<CriticalSection>();
}

namespace {

using SrwFunction = VOID(WINAPI*)(PSRWLOCK);

// The slim reader/writer functions, looked up once; the first lookup runs while the library
// attaches, before any other thread uses it.
struct NativeRwFunctions {
  SrwFunction initialize = nullptr;
  SrwFunction acquireExclusive = nullptr;
  SrwFunction releaseExclusive = nullptr;
  SrwFunction acquireShared = nullptr;
  SrwFunction releaseShared = nullptr;
};

std::atomic<bool> gNativeRwLookedUp{false};
bool gNativeRwAvailable = false;
NativeRwFunctions gNativeRw;

class NativeReadWriteLock final : public ReadWriteLock {
 public:
  NativeReadWriteLock() { gNativeRw.initialize(&mLock); }
  void AcquireExclusive() override { gNativeRw.acquireExclusive(&mLock); }
  void ReleaseExclusive() override { gNativeRw.releaseExclusive(&mLock); }
  void AcquireShared() override { gNativeRw.acquireShared(&mLock); }
  void ReleaseShared() override { gNativeRw.releaseShared(&mLock); }

 private:
  SRWLOCK mLock;
};

// Writer preference: a waiting writer keeps new readers out.
class GenericReadWriteLock final : public ReadWriteLock {
 public:
  GenericReadWriteLock()
      : mInner(CreateCriticalSection()),
        mReadersCanGo(CreateConditionVariable()),
        mWriterCanGo(CreateConditionVariable()) {}

  void AcquireExclusive() override {
    CritSectionGuard guard(*mInner);
    if (mWriterActive || mReadersActive > 0) {
      ++mWritersWaiting;
      while (mWriterActive || mReadersActive > 0) mWriterCanGo->Sleep(*mInner);
      --mWritersWaiting;
    }
    mWriterActive = true;
  }

  void ReleaseExclusive() override {
    CritSectionGuard guard(*mInner);
    mWriterActive = false;
    if (mWritersWaiting > 0) {
      mWriterCanGo->Wake();
    } else if (mReadersWaiting > 0) {
      mReadersCanGo->WakeAll();
    }
  }

  void AcquireShared() override {
    CritSectionGuard guard(*mInner);
    if (mWriterActive || mWritersWaiting > 0) {
      ++mReadersWaiting;
      while (mWriterActive || mWritersWaiting > 0) mReadersCanGo->Sleep(*mInner);
      --mReadersWaiting;
    }
    ++mReadersActive;
  }

  void ReleaseShared() override {
    CritSectionGuard guard(*mInner);
    --mReadersActive;
    if (mReadersActive == 0 && mWritersWaiting > 0) mWriterCanGo->Wake();
  }

 private:
  std::unique_ptr<CriticalSection> mInner;
  // The counters below are guarded by mInner.
  std::unique_ptr<ConditionVariable> mReadersCanGo;
  std::unique_ptr<ConditionVariable> mWriterCanGo;
  int mReadersActive = 0;
  bool mWriterActive = false;
  int mReadersWaiting = 0;
  int mWritersWaiting = 0;
};

}  // namespace

bool LoadNativeRwLock() {
  if (gNativeRwLookedUp.exchange(true)) return gNativeRwAvailable;
  HMODULE kernel = LoadLibraryW(L"Kernel32.dll");
  if (!kernel) return false;
  AddTrace(kTraceStateInfo, kTraceUtility, kTraceNoId, "Loaded Kernel.dll");
  auto find = [kernel](const char* name) {
    return reinterpret_cast<SrwFunction>(GetProcAddress(kernel, name));
  };
  gNativeRw.initialize = find("InitializeSRWLock");
  gNativeRw.acquireExclusive = find("AcquireSRWLockExclusive");
  gNativeRw.releaseExclusive = find("ReleaseSRWLockExclusive");
  gNativeRw.acquireShared = find("AcquireSRWLockShared");
  gNativeRw.releaseShared = find("ReleaseSRWLockShared");
  if (gNativeRw.initialize && gNativeRw.acquireExclusive && gNativeRw.releaseExclusive &&
      gNativeRw.acquireShared && gNativeRw.releaseShared) {
    AddTrace(kTraceStateInfo, kTraceUtility, kTraceNoId, "Loaded Native RW Lock");
    gNativeRwAvailable = true;
  }
  return gNativeRwAvailable;
}

std::unique_ptr<ReadWriteLock> CreateReadWriteLock() {
  if (LoadNativeRwLock()) return std::make_unique<NativeReadWriteLock>();
  return CreateGenericReadWriteLock();
}

std::unique_ptr<ReadWriteLock> CreateGenericReadWriteLock() {
  return std::make_unique<GenericReadWriteLock>();
}

}  // namespace kro
