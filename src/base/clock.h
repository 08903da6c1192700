// A millisecond clock that does not wrap after 49.7 days.
#pragma once

#include <atomic>
#include <cstdint>

namespace kro {

uint64_t TickClock();
int64_t CurrentTickMs();

// The wrap decision on plain values. A stored reading is never older than the state it replaced
// (see AdvanceTickState), so a reading below the previous one is a wrap, however long nobody read
// the clock before it: a gap of days across the wrap is still counted.
constexpr bool IsTickWrap(uint32_t previous, uint32_t now) {
  return now < previous;
}

// Advances a clock state (the last reading in the low half, the wrap count in the high half) by
// one reading of the 32-bit counter and answers the clock's value. The counter is read after the
// state, and again whenever the exchange finds that another caller stored in between: a reading
// taken before another caller's store is never stored over it, so a stale pre-wrap reading
// cannot follow a post-wrap one and make the next reader count the wrap a second time.
template <typename ReadCounter>
uint64_t AdvanceTickState(std::atomic<uint64_t>& state, ReadCounter&& read) {
  uint64_t old = state.load();
  for (;;) {
    const uint32_t now = read();
    const auto previous = static_cast<uint32_t>(old);
    const uint64_t wraps = (old >> 32) + (IsTickWrap(previous, now) ? 1 : 0);
    const uint64_t next = (wraps << 32) | now;
    if (state.compare_exchange_weak(old, next)) return next;
  }
}

}  // namespace kro
