// The "loopback" input: a shared-mode loopback stream of the default render endpoint, polled on
// a capture thread of its own, converted to 16-bit PCM and handed packet by packet to the sink.
// The endpoint is the default one at initialisation; later default changes are not followed.
#pragma once

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <memory>
#include <vector>

#include "audio_device/loopback_input.h"
#include "base/com_ptr.h"
#include "base/unique_handle.h"

namespace kro {

// Rewrites a float mix format (plain or extensible) as 16-bit integer PCM of the same rate and
// channel count; false for any other format, which the loopback does not capture.
bool ConvertMixFormatToPcm16(WAVEFORMATEX* format);

// The timer of the polling loop from the device period (100-ns units): first due after half a
// period, then every half period, at least every millisecond.
struct LoopbackTimer {
  LONGLONG firstDue100ns;  // negative: relative
  LONG periodMs;
};
LoopbackTimer LoopbackTimerOf(LONGLONG devicePeriod100ns);

// Hands every packet waiting in the capture service to the sink, so that a coarse timer loses
// nothing; a silent packet arrives as zeros taken from silence (sized for the engine buffer).
// Once stop is set (a callback may stop the capture it is called from) no further packet goes
// up. S_OK once the service has no more, S_FALSE when stopped, else the failing call's code.
HRESULT DrainPackets(IAudioCaptureClient* capture, IPlaybackCaptureEvent* sink, UINT32 blockAlign,
                     std::vector<int16_t>& silence, HANDLE stop);

// The two events of one capture. Each capture has its own, so that a capture stopped from its
// own callback still sees its stop when a new capture has started from that same callback.
struct LoopbackRun {
  UniqueKernelHandle started;  // manual reset, set once the stream runs
  UniqueKernelHandle stop;     // manual reset, set to end the capture
};

class LoopbackCapturer final : public LoopbackInput {
 public:
  LoopbackCapturer() = default;
  ~LoopbackCapturer() override;

  bool Init(IPlaybackCaptureEvent* sink) override;
  bool IsInitialized() const override { return mInitialized; }
  bool IsRunning() const override { return mThread.Valid(); }
  // True when a capture runs. A capture that ended on its own is ended and started afresh.
  bool Start() override;
  // True when a running capture was stopped. From the capture's own callback it does not wait:
  // that capture delivers nothing more once the callback returns, and ends before the capturer.
  bool Stop() override;

 private:
  static DWORD WINAPI LoopbackCaptureThread(void* param);
  // Joins the threads stopped from their own callbacks that have ended since; all of them when
  // wait is set.
  void JoinLeftThreads(bool wait);

  std::shared_ptr<LoopbackRun> mRun;  // the events of the current capture
  ComPtr<IMMDevice> mEndpoint;
  UniqueKernelHandle mThread;
  DWORD mThreadId = 0;
  // Threads stopped from their own callbacks, still on their way out.
  std::vector<UniqueKernelHandle> mLeftThreads;
  bool mInitialized = false;
  IPlaybackCaptureEvent* mSink = nullptr;
};

// One capture from start to stop; answers when the stop event is set or the stream fails.
void LoopbackCaptureLoop(IPlaybackCaptureEvent* sink, IMMDevice* endpoint, HANDLE started,
                         HANDLE stop);

}  // namespace kro
