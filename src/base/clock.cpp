#include "base/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

namespace kro {
namespace {

std::atomic<uint64_t> gClockState{0};

}  // namespace

uint64_t AdvanceTickState(std::atomic<uint64_t>& state, uint32_t now) {
  uint64_t old = state.load();
  for (;;) {
    const auto previous = static_cast<uint32_t>(old);
    const uint64_t wraps = (old >> 32) + (IsTickWrap(previous, now) ? 1 : 0);
    const uint64_t next = (wraps << 32) | now;
    if (state.compare_exchange_weak(old, next)) return next;
  }
}

uint64_t TickClock() {
  return AdvanceTickState(gClockState, timeGetTime());
}

int64_t CurrentTickMs() {
  return static_cast<int64_t>(TickClock());
}

}  // namespace kro
