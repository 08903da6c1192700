// The Core Audio device's decisions on plain values: formats to try, delays, the capture sync
// buffer, and the names of roles and states in endpoint notifications.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kro::core_audio {

// Rates tried in order; for each, the direction's two channel counts, first choice first.
inline constexpr uint32_t kCandidateRates[] = {48000, 44100, 16000, 96000, 32000, 8000};

// The buffer duration a stream asks for (100-ns units): the engine's minimum, except 30 ms for
// rendering at 44.1 kHz.
int64_t RenderBufferDuration(uint32_t rate);

// The playout delay a render stream starts with (ms) from latency and period (100-ns units),
// the engine buffer and the block size in frames.
int32_t InitialPlayoutDelayMs(int64_t latency, int64_t period, uint32_t bufferFrames,
                              uint32_t blockFrames);

// The playout delay from frames written and the clock's position.
int32_t PlayoutDelayMs(uint64_t writtenFrames, uint32_t rate, uint64_t position,
                       uint64_t frequency);

// The recording delay (ms) of syncFrames held back plus the packet's age; never negative.
uint32_t RecordingDelayMs(uint32_t syncFrames, uint32_t blockFrames, double nowTicks,
                          double counterFactor, uint64_t packetTime100ns);

// Frames the capture sync buffer must hold: an engine buffer plus one block, however small the
// engine buffer.
uint32_t SyncBufferFrames(uint32_t bufferFrames, uint32_t blockFrames);

// The default-device selector of a notification role (eConsole 0 -> -2, eMultimedia 1 -> -3,
// eCommunications 2 -> -1); 0 for any other role.
int32_t SelectorOfRole(int role);

// The event-8 state code of an endpoint state: active 1, disabled 2, not present 3,
// unplugged 4, else 0.
int StateCode(uint32_t state);
const char* StateName(uint32_t state);

// How many UTF-16 units of text (NUL-terminated) make the longest run of whole characters whose
// UTF-8 form takes at most byteBudget bytes; a surrogate pair is never split. A lone surrogate
// counts as the 3 bytes of the replacement character it becomes.
size_t Utf16UnitsWithinUtf8Bytes(const wchar_t* text, size_t byteBudget);

}  // namespace kro::core_audio
