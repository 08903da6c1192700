#include "audio_device/core_audio/core_policy.h"

#include <cmath>

namespace kro::core_audio {

int64_t RenderBufferDuration(uint32_t rate) {
  return rate == 44100 ? 300000 : 0;
}

int32_t InitialPlayoutDelayMs(int64_t latency, int64_t period, uint32_t bufferFrames,
                              uint32_t blockFrames) {
  if (blockFrames == 0) return 0;
  return static_cast<int32_t>((latency + period) / 10000 +
                              10 * int64_t{bufferFrames / blockFrames});
}

int32_t PlayoutDelayMs(uint64_t writtenFrames, uint32_t rate, uint64_t position,
                       uint64_t frequency) {
  if (rate == 0 || frequency == 0) return 0;
  const double seconds = static_cast<double>(writtenFrames) / rate -
                         static_cast<double>(position) / static_cast<double>(frequency);
  return static_cast<int32_t>(std::lround(seconds * 1000));
}

uint32_t RecordingDelayMs(uint32_t syncFrames, uint32_t blockFrames, double nowTicks,
                          double counterFactor, uint64_t packetTime100ns) {
  if (blockFrames == 0) return 0;
  const uint32_t held = syncFrames * 10 / blockFrames;
  const double delay =
      held + (nowTicks * counterFactor - static_cast<double>(packetTime100ns)) / 10000.0 - 10.0;
  return delay <= 0 ? 0 : static_cast<uint32_t>(delay);
}

uint32_t SyncBufferFrames(uint32_t bufferFrames, uint32_t blockFrames) {
  return bufferFrames + blockFrames;
}

int32_t SelectorOfRole(int role) {
  switch (role) {
    case 0:
      return -2;
    case 1:
      return -3;
    case 2:
      return -1;
    default:
      return 0;
  }
}

int StateCode(uint32_t state) {
  switch (state) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 4;
    default:
      return 0;
  }
}

const char* StateName(uint32_t state) {
  switch (state) {
    case 1:
      return "ACTIVE";
    case 2:
      return "DISABLED";
    case 4:
      return "NOTPRESENT";
    case 8:
      return "UNPLUGGED";
    default:
      return "?????";
  }
}

size_t Utf16UnitsWithinUtf8Bytes(const wchar_t* text, size_t byteBudget) {
  size_t units = 0;
  size_t bytes = 0;
  while (text[units] != L'\0') {
    const auto unit = static_cast<uint32_t>(static_cast<uint16_t>(text[units]));
    const bool pair =
        unit >= 0xD800 && unit <= 0xDBFF && text[units + 1] >= 0xDC00 && text[units + 1] <= 0xDFFF;
    const size_t width = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (bytes + width > byteBudget) break;
    bytes += width;
    units += pair ? 2 : 1;
  }
  return units;
}

}  // namespace kro::core_audio
