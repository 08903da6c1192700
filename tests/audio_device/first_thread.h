// Tells a stream's first calling thread from the later ones in a test whose first call stops
// (and perhaps restarts) the stream: later calls from that thread are stale, from the old stream
// after its stop; calls from any other thread are fresh, from the stream started after it.
#pragma once

#include <windows.h>

#include <atomic>

namespace kro::test {

struct FirstThread {
  std::atomic<DWORD> first{0};
  std::atomic<int> stale{0}, fresh{0};

  // True for the first call only; counts every later one as stale or fresh.
  bool Claim() {
    const DWORD me = GetCurrentThreadId();
    DWORD expected = 0;
    if (first.compare_exchange_strong(expected, me)) return true;
    ++(me == first ? stale : fresh);
    return false;
  }
  bool Claimed() const { return first != 0; }
};

}  // namespace kro::test
