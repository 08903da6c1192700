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
#include "base/lock.h"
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

// Hands every packet waiting in the capture service to the sink, with stream, so that a coarse
// timer loses nothing; a silent packet arrives as zeros taken from silence (sized for the engine
// buffer). Once stop is set (a callback may stop the capture it is called from) no further packet
// goes up. S_OK once the service has no more, S_FALSE when stopped, else the failing call's code.
HRESULT DrainPackets(IAudioCaptureClient* capture, IPlaybackCaptureEvent* sink,
                     const CaptureStream& stream, std::vector<int16_t>& silence, HANDLE stop);

// The two events of one capture. Each capture has its own, so that a capture stopped from its
// own callback still sees its stop when a new capture has started from that same callback.
struct LoopbackRun {
  UniqueKernelHandle started;  // manual reset, set once the stream runs
  UniqueKernelHandle stop;     // manual reset, set to end the capture
};

// Start and Stop may come from host threads and from the capture's own callbacks at once; the
// lock guards only the capturer's own record, never a wait or a call into the sink.
class LoopbackCapturer final : public LoopbackInput {
 public:
  LoopbackCapturer() = default;
  ~LoopbackCapturer() override;

  bool Init(IPlaybackCaptureEvent* sink) override;
  bool IsInitialized() const override { return mInitialized; }
  bool IsRunning() const override;
  // True when a capture runs. It waits up to kLoopbackStartWaitMs for a new capture's stream to
  // run; a stop made meanwhile (from any thread) overtakes it, and the start answers false. A
  // capture that ended on its own is ended and started afresh.
  bool Start() override;
  // True when a running capture was stopped. It waits up to kLoopbackStopWaitMs for that
  // capture's block in progress, and as long again for each capture that a callback started
  // meanwhile, which it stops too. From a capture's own callback, or from any callback or
  // listener running inside a callback list, it does not wait: the capture may need that list
  // for its next block. A capture not waited for delivers nothing more once its callback
  // returns and ends before the capturer.
  bool Stop(GivenUp givenUp, void* context) override;

 private:
  static DWORD WINAPI LoopbackCaptureThread(void* param);
  // Under mLock: the current capture stops and is kept with the left threads; its own handle
  // for the caller to wait on, unless the caller must not wait for it.
  UniqueKernelHandle GiveUpCurrent(bool keepWaitable);
  // Under mLock: forgets the left threads that have ended.
  void PruneLeftThreads();

  std::unique_ptr<CriticalSection> mLock = CreateCriticalSection();
  // The current capture: its thread, the thread's id and its events. Guarded by mLock.
  UniqueKernelHandle mThread;
  DWORD mThreadId = 0;
  std::shared_ptr<LoopbackRun> mRun;
  // Moves on with every stop, so that a start overtaken by one knows it, and so that the blocks
  // of a capture stopped without a wait are dropped (it is their ticket). Written under mLock.
  std::atomic<uint32_t> mGeneration{0};
  // Captures stopped without a wait (or that outlived it), still on their way out. Guarded by
  // mLock.
  std::vector<UniqueKernelHandle> mLeftThreads;
  ComPtr<IMMDevice> mEndpoint;  // set by Init, then only read
  bool mInitialized = false;
  IPlaybackCaptureEvent* mSink = nullptr;
};

inline constexpr DWORD kLoopbackStartWaitMs = 1000;
inline constexpr DWORD kLoopbackStopWaitMs = 2000;

// One capture from start to stop, its blocks under ticket; answers when the stop event is set or
// the stream fails.
void LoopbackCaptureLoop(IPlaybackCaptureEvent* sink, IMMDevice* endpoint, HANDLE started,
                         HANDLE stop, const StreamTicket& ticket);

}  // namespace kro
