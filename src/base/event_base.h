// Waiting primitives: an auto-reset event pulsed or set by a multimedia timer, and a plain
// auto-reset event.
#pragma once

#include <windows.h>

#include <memory>

#include "base/unique_handle.h"

namespace kro {

enum class EventWaitResult : int { kSignaled = 1, kError = 2, kTimeout = 3 };

// The thin owner of one Win32 event; the process cannot go on without it, so a failed creation
// ends the process with a fatal report.
class SyncEvent {
 public:
  SyncEvent(bool manualReset, bool initiallySignaled);
  void Set();
  void Reset();
  bool Wait(unsigned ms);
  HANDLE Native() const { return mEvent.Get(); }

 private:
  UniqueKernelHandle mEvent;
};

class TimerEvent {
 public:
  TimerEvent();
  TimerEvent(const TimerEvent&) = delete;
  TimerEvent& operator=(const TimerEvent&) = delete;
  virtual ~TimerEvent();
  virtual bool Set();
  virtual EventWaitResult Wait(unsigned ms);
  // Replaces a running timer. Periodic timers pulse the event every ms (a pulse that finds no
  // waiter is lost); one-shot timers set it once.
  virtual bool StartTimer(bool periodic, unsigned ms);
  virtual bool StopTimer();

 private:
  void KillRunningTimer();

  UniqueKernelHandle mEvent;
  UINT mTimerId = 0;
};

class WaitEvent {
 public:
  WaitEvent();
  WaitEvent(const WaitEvent&) = delete;
  WaitEvent& operator=(const WaitEvent&) = delete;
  virtual ~WaitEvent() = default;
  virtual bool Set();
  virtual EventWaitResult Wait(unsigned ms);

 private:
  SyncEvent mEvent;
};

std::unique_ptr<TimerEvent> CreateTimerEvent();
std::unique_ptr<WaitEvent> CreateWaitEvent();

}  // namespace kro
