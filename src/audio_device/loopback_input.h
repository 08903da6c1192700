// The "loopback" input: what the computer plays, captured beside any device input. The layer
// owns one capturer and receives its stream through IPlaybackCaptureEvent.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

#include "audio_device/stream_ticket.h"

namespace kro {

// What one capture hands up with each packet of 16-bit PCM: its own format, since a capture
// given up by a stop may still be on its way out while a new one runs, and its stream's ticket.
struct CaptureStream {
  int rate = 0;
  int channels = 0;
  StreamTicket ticket;
};

// Called on the capture thread, in this order over one capture: format once, started once, data
// per packet, stopped at the end.
class IPlaybackCaptureEvent {
 public:
  virtual ~IPlaybackCaptureEvent() = default;
  virtual void OnCaptureStarted(int timerPeriodMs) = 0;
  virtual void OnCaptureStopped(int status) = 0;
  virtual void OnCaptureFormat(const WAVEFORMATEX* format) = 0;
  virtual void OnCaptureData(const CaptureStream& stream, int16_t* pcm, int bytes) = 0;
};

class LoopbackInput {
 public:
  virtual ~LoopbackInput() = default;
  virtual bool Init(IPlaybackCaptureEvent* sink) = 0;
  virtual bool IsInitialized() const = 0;
  // True while a capture thread is held, also one whose stream ended on its own.
  virtual bool IsRunning() const = 0;
  virtual bool Start() = 0;
  // Runs given up, under the capturer's own lock, for each capture it gives up (the running one,
  // and each that a callback started while the stop waited), before any start may begin
  // another. True when a capture was stopped.
  using GivenUp = void (*)(void* context);
  virtual bool Stop(GivenUp givenUp, void* context) = 0;
};

}  // namespace kro
