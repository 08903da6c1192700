// The mixer API's raw reads that the system reader and the dump share. Each failure is traced
// with the call that failed.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <vector>

namespace kro::wave {

// The handle by which the mixer API names a mixer device by its identifier.
inline HMIXEROBJ MixerById(uint32_t mixerId) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the platform names these objects by number
  return reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(mixerId));
}

// A destination line (source below 0) or one source line of a destination.
bool ReadRawLine(uint32_t mixer, uint32_t destination, int source, MIXERLINEW* line);

// More controls than any mixer line has: a driver that declares more is refused rather than
// trusted with an allocation of that size.
inline constexpr uint32_t kMaxDeclaredControls = 1024;

// All count controls that a line declares; the API hands out all or none. False, untraced, for
// a count above kMaxDeclaredControls.
bool ReadRawControls(uint32_t mixer, uint32_t lineId, uint32_t count,
                     std::vector<MIXERCONTROLW>* controls);

}  // namespace kro::wave
