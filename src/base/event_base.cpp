#include "base/event_base.h"

#include <mmsystem.h>

#include "base/stream_log.h"

namespace kro {

SyncEvent::SyncEvent(bool manualReset, bool initiallySignaled)
    : mEvent(CreateEventW(nullptr, manualReset, initiallySignaled, nullptr)) {
  KRO_CHECK(mEvent.Valid(), "event_handle_");
}

void SyncEvent::Set() {
  SetEvent(mEvent.Get());
}
void SyncEvent::Reset() {
  ResetEvent(mEvent.Get());
}
bool SyncEvent::Wait(unsigned ms) {
  return WaitForSingleObject(mEvent.Get(), ms) == WAIT_OBJECT_0;
}

TimerEvent::TimerEvent() : mEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TimerEvent::~TimerEvent() {
  KillRunningTimer();
}

bool TimerEvent::Set() {
  return SetEvent(mEvent.Get()) != FALSE;
}

EventWaitResult TimerEvent::Wait(unsigned ms) {
  switch (WaitForSingleObject(mEvent.Get(), ms)) {
    case WAIT_OBJECT_0:
      return EventWaitResult::kSignaled;
    case WAIT_TIMEOUT:
      return EventWaitResult::kTimeout;
    default:
      return EventWaitResult::kError;
  }
}

bool TimerEvent::StartTimer(bool periodic, unsigned ms) {
  KillRunningTimer();
  const UINT flags = periodic ? (TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE)
                              : (TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  mTimerId = timeSetEvent(ms, 0, reinterpret_cast<LPTIMECALLBACK>(mEvent.Get()), 0, flags);
  return mTimerId != 0;
}

bool TimerEvent::StopTimer() {
  KillRunningTimer();
  return true;
}

void TimerEvent::KillRunningTimer() {
  if (mTimerId != 0) {
    timeKillEvent(mTimerId);
    mTimerId = 0;
  }
}

WaitEvent::WaitEvent() : mEvent(false, false) {}

bool WaitEvent::Set() {
  mEvent.Set();
  return true;
}

EventWaitResult WaitEvent::Wait(unsigned ms) {
  return mEvent.Wait(ms) ? EventWaitResult::kSignaled : EventWaitResult::kTimeout;
}

std::unique_ptr<TimerEvent> CreateTimerEvent() {
  return std::make_unique<TimerEvent>();
}
std::unique_ptr<WaitEvent> CreateWaitEvent() {
  return std::make_unique<WaitEvent>();
}

}  // namespace kro
