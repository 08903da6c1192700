#include "base/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

namespace kro {
namespace {

std::atomic<uint64_t> gClockState{0};

}  // namespace

uint64_t TickClock() {
  return AdvanceTickState(gClockState, [] { return static_cast<uint32_t>(timeGetTime()); });
}

int64_t CurrentTickMs() {
  return static_cast<int64_t>(TickClock());
}

}  // namespace kro
