// Which stream a captured block belongs to. A device thread that a stop gave up without waiting
// may still be between its own stop check and its hand-up of a block; the fan-out checks the
// block's ticket under its lock, and the stop moves the ticket's counter on before it ends the
// stream, so that such a block goes up either before the stream's end or not at all.
#pragma once

#include <atomic>
#include <cstdint>

namespace kro {

struct StreamTicket {
  // Moved on by every stop of the device's streams (written under the device's own lock); null
  // for a block of no stream that stops.
  const std::atomic<uint32_t>* stops = nullptr;
  uint32_t value = 0;  // what stops read when the stream started

  bool Current() const { return !stops || stops->load() == value; }
};

}  // namespace kro
