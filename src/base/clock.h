// A millisecond clock that does not wrap after 49.7 days.
#pragma once

#include <atomic>
#include <cstdint>

namespace kro {

uint64_t TickClock();
int64_t CurrentTickMs();

// The wrap decision on plain values: a reading below the previous one counts as a wrap only when
// it is a step from near the top of the 32-bit range to near its bottom.
constexpr bool IsTickWrap(uint32_t previous, uint32_t now) {
  return now < previous && previous > 0xF0000000u && now < 0x0FFFFFFFu;
}

// Advances a clock state (the last reading in the low half, the wrap count in the high half) by
// one reading and answers the clock's value. Concurrent callers count a wrap exactly once: only
// the caller whose exchange succeeds from the old state counts it. TickClock uses it with
// timeGetTime.
uint64_t AdvanceTickState(std::atomic<uint64_t>& state, uint32_t now);

}  // namespace kro
