// The playout request of the library's own output device, whose stream start the device's bridge
// settles itself, under the lock the output's stop takes.
#pragma once

#include <cstdint>

namespace kro {

// Kro_OnAudioOutput for an id whose start the caller has already marked (first: this request is
// the stream's first, so event 6 goes out): zeroes the buffer, mixes the producers, runs the
// filter.
void RequestOutputBlock(const char* id, int rate, int channels, int16_t* buffer, int bytes,
                        bool first);

}  // namespace kro
