#include "base/condition_variable.h"

#include <atomic>

#include "base/event_base.h"
#include "base/trace.h"

namespace kro {
namespace {

using InitializeFn = VOID(WINAPI*)(PCONDITION_VARIABLE);
using SleepFn = BOOL(WINAPI*)(PCONDITION_VARIABLE, PCRITICAL_SECTION, DWORD);
using WakeFn = VOID(WINAPI*)(PCONDITION_VARIABLE);

struct NativeConditionFunctions {
  InitializeFn initialize = nullptr;
  SleepFn sleep = nullptr;
  WakeFn wake = nullptr;
  WakeFn wakeAll = nullptr;
};

// Looked up on the first made object; a lookup that races with another only repeats the work.
std::atomic<bool> gNativeConditionKnown{false};
NativeConditionFunctions gNativeCondition;

bool LoadNativeConditionVariable() {
  if (gNativeConditionKnown.load(std::memory_order_acquire)) return gNativeCondition.initialize;
  HMODULE kernel = LoadLibraryW(L"Kernel32.dll");
  if (!kernel) return false;
  AddTrace(kTraceStateInfo, kTraceUtility, kTraceNoId, "Loaded Kernel.dll");
  NativeConditionFunctions found;
  found.initialize =
      reinterpret_cast<InitializeFn>(GetProcAddress(kernel, "InitializeConditionVariable"));
  found.sleep = reinterpret_cast<SleepFn>(GetProcAddress(kernel, "SleepConditionVariableCS"));
  found.wake = reinterpret_cast<WakeFn>(GetProcAddress(kernel, "WakeConditionVariable"));
  found.wakeAll = reinterpret_cast<WakeFn>(GetProcAddress(kernel, "WakeAllConditionVariable"));
  if (!(found.initialize && found.sleep && found.wake && found.wakeAll)) found = {};
  if (found.initialize) {
    AddTrace(kTraceStateInfo, kTraceUtility, kTraceNoId, "Loaded native condition variables");
  }
  gNativeCondition = found;
  gNativeConditionKnown.store(true, std::memory_order_release);
  return gNativeCondition.initialize;
}

class NativeConditionVariable final : public ConditionVariable {
 public:
  NativeConditionVariable() { gNativeCondition.initialize(&mCondition); }
  bool SleepFor(CriticalSection& lock, unsigned ms) override {
    return gNativeCondition.sleep(&mCondition, lock.Native(), ms) != FALSE;
  }
  void Wake() override { gNativeCondition.wake(&mCondition); }
  void WakeAll() override { gNativeCondition.wakeAll(&mCondition); }

 private:
  CONDITION_VARIABLE mCondition;
};

// Two generations of waiters: WakeAll releases the generation that was waiting when it was
// called, while threads that start waiting afterwards count in the other one.
class EventConditionVariable final : public ConditionVariable {
 public:
  EventConditionVariable()
      : mGeneration{SyncEvent(true, false), SyncEvent(true, false)}, mWakeOne(false, false) {
    InitializeCriticalSection(&mSection);
  }
  ~EventConditionVariable() override { DeleteCriticalSection(&mSection); }

  bool SleepFor(CriticalSection& lock, unsigned ms) override {
    int generation;
    {
      PlainLockScope scope(&mSection);
      generation = 1 - mCurrent;
      ++mWaiters[generation];
    }
    lock.Leave();
    const HANDLE events[2] = {mWakeOne.Native(), mGeneration[generation].Native()};
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, ms);
    {
      PlainLockScope scope(&mSection);
      --mWaiters[generation];
      const bool last = result == WAIT_OBJECT_0 + 1 && mWaiters[generation] == 0;
      if (last) mGeneration[generation].Reset();
    }
    lock.Enter();
    return result != WAIT_TIMEOUT;
  }

  void Wake() override {
    PlainLockScope scope(&mSection);
    if (mWaiters[0] > 0 || mWaiters[1] > 0) mWakeOne.Set();
  }

  void WakeAll() override {
    PlainLockScope scope(&mSection);
    mCurrent = 1 - mCurrent;
    if (mWaiters[mCurrent] > 0) mGeneration[mCurrent].Set();
  }

 private:
  // mSection guards mWaiters and mCurrent.
  CRITICAL_SECTION mSection;
  int mWaiters[2] = {0, 0};
  int mCurrent = 0;
  SyncEvent mGeneration[2];
  SyncEvent mWakeOne;
};

}  // namespace

std::unique_ptr<ConditionVariable> CreateConditionVariable() {
  if (LoadNativeConditionVariable()) return std::make_unique<NativeConditionVariable>();
  return CreateEventConditionVariable();
}

std::unique_ptr<ConditionVariable> CreateEventConditionVariable() {
  return std::make_unique<EventConditionVariable>();
}

}  // namespace kro
