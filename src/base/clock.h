// A millisecond clock that does not wrap after 49.7 days.
#pragma once

#include <cstdint>

namespace kro {

uint64_t TickClock();
int64_t CurrentTickMs();

// The wrap decision on plain values: a reading below the previous one counts as a wrap only when
// it is a step from near the top of the 32-bit range to near its bottom.
constexpr bool IsTickWrap(uint32_t previous, uint32_t now) {
  return now < previous && previous > 0xF0000000u && now < 0x0FFFFFFFu;
}

// The clock over an injected counter, so that wraps can be tested; TickClock uses timeGetTime.
class WrapClock {
 public:
  uint64_t Advance(uint32_t now);

 private:
  uint64_t mState = 0;  // last reading in the low half, wrap count in the high half
};

}  // namespace kro
