// A condition variable used with a CriticalSection: the system's one when it exists, one built
// on events otherwise. Callers re-test their condition in a loop; wake-ups may be spurious.
#pragma once

#include "base/lock.h"

#include <memory>

namespace kro {

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  virtual ~ConditionVariable() = default;
  // The caller holds lock; it is released while waiting and held again on return. True when
  // woken, false when ms elapsed.
  virtual bool SleepFor(CriticalSection& lock, unsigned ms) = 0;
  virtual void Sleep(CriticalSection& lock) { SleepFor(lock, INFINITE); }
  virtual void Wake() = 0;
  virtual void WakeAll() = 0;
};

std::unique_ptr<ConditionVariable> CreateConditionVariable();
// The event-based implementation, also made directly so that it can be tested.
std::unique_ptr<ConditionVariable> CreateEventConditionVariable();

}  // namespace kro
