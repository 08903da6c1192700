#include "base/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

namespace kro {
namespace {

// The last reading and the wrap count in one word, so that concurrent readers count a wrap
// exactly once: only the reader whose exchange succeeds from the old state counts it.
std::atomic<uint64_t> gClockState{0};

uint64_t AdvanceState(std::atomic<uint64_t>& state, uint32_t now) {
  uint64_t old = state.load();
  for (;;) {
    const auto previous = static_cast<uint32_t>(old);
    uint64_t wraps = old >> 32;
    if (IsTickWrap(previous, now)) ++wraps;
    const uint64_t next = (wraps << 32) | now;
    if (state.compare_exchange_weak(old, next)) return next;
  }
}

}  // namespace

uint64_t WrapClock::Advance(uint32_t now) {
  std::atomic<uint64_t> state{mState};
  mState = AdvanceState(state, now);
  return mState;
}

uint64_t TickClock() {
  return AdvanceState(gClockState, timeGetTime());
}

int64_t CurrentTickMs() {
  return static_cast<int64_t>(TickClock());
}

}  // namespace kro
