#include "audio_device/core_audio/loopback_capturer.h"

#include <audioclient.h>
#include <mmreg.h>
#include <objbase.h>

#include <memory>
#include <vector>

#include "audio_device/core_audio/mmcss.h"
#include "audio_device/thread_handle.h"
#include "base/library_thread.h"
#include "base/log.h"
#include "base/no_throw.h"
#include "core/event_hold.h"
#include "core/device_thread.h"

namespace kro {
namespace {

// The sub-formats of the extensible format, written out here so that the media headers that
// clash with others stay out.
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct TaskMemFree {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

struct WaitableTimerTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static void Close(Value value) {
    CancelWaitableTimer(value);
    CloseHandle(value);
  }
};

// What the capture thread needs, owned by the thread; the events stay its own for its life.
struct CaptureParams {
  IPlaybackCaptureEvent* sink;
  ComPtr<IMMDevice> endpoint;
  std::shared_ptr<LoopbackRun> run;
  StreamTicket ticket;
};

std::shared_ptr<LoopbackRun> NewRun() {
  auto run = std::make_shared<LoopbackRun>();
  run->stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  run->started.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!run->stop || !run->started) run.reset();
  return run;
}

bool IsSet(HANDLE event) {
  return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

HRESULT DrainPackets(IAudioCaptureClient* capture, IPlaybackCaptureEvent* sink,
                     const CaptureStream& stream, std::vector<int16_t>& silence, HANDLE stop) {
  const auto blockAlign = static_cast<UINT32>(stream.channels * 2);
  for (;;) {
    if (IsSet(stop)) return S_FALSE;
    UINT32 frames = 0;
    HRESULT hr = capture->GetNextPacketSize(&frames);
    if (FAILED(hr) || frames == 0) return hr;
    BYTE* data = nullptr;
    DWORD flags = 0;
    hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    const int bytes = static_cast<int>(frames * blockAlign);
    if (frames > 0 && (flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
      // Zeros afresh each time, since a callback may write into what it is given; a packet
      // larger than the engine buffer (none should be) goes up in pieces.
      const int capacity =
          blockAlign == 0 ? 0 : static_cast<int>(silence.size() * 2 / blockAlign * blockAlign);
      for (int left = bytes; left > 0 && capacity > 0 && !IsSet(stop);) {
        const int piece = left < capacity ? left : capacity;
        std::fill_n(silence.begin(), piece / 2, int16_t{0});
        sink->OnCaptureData(stream, silence.data(), piece);
        left -= piece;
      }
    } else if (frames > 0) {
      sink->OnCaptureData(stream, reinterpret_cast<int16_t*>(data), bytes);
    }
    hr = capture->ReleaseBuffer(frames);
    if (FAILED(hr)) return hr;
  }
}

bool ConvertMixFormatToPcm16(WAVEFORMATEX* format) {
  if (!format) return false;
  if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    format->wFormatTag = WAVE_FORMAT_PCM;
  } else if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
    auto* extensible = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format);
    if (!IsEqualGUID(extensible->SubFormat, kSubtypeIeeeFloat)) return false;
    extensible->SubFormat = kSubtypePcm;
    extensible->Samples.wValidBitsPerSample = 16;
  } else {
    return false;
  }
  format->wBitsPerSample = 16;
  format->nBlockAlign = static_cast<WORD>(format->nChannels * 2);
  format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
  return true;
}

LoopbackTimer LoopbackTimerOf(LONGLONG devicePeriod100ns) {
  const LONG period = static_cast<LONG>(devicePeriod100ns / 20000);
  return {-devicePeriod100ns / 2, period < 1 ? 1 : period};
}

LoopbackCapturer::~LoopbackCapturer() {
  Stop(nullptr, nullptr);
  // Every capture ends before the capturer; those stopped from a callback have their stop set.
  std::vector<UniqueKernelHandle> left;
  {
    CritSectionGuard guard(*mLock);
    left = std::move(mLeftThreads);
  }
  for (const UniqueKernelHandle& thread : left) WaitForSingleObject(thread.Get(), INFINITE);
}

bool LoopbackCapturer::Init(IPlaybackCaptureEvent* sink) {
  if (mInitialized) return true;
  mSink = sink;
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), enumerator.PutVoid()))) {
    return false;
  }
  if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, mEndpoint.Put()))) {
    return false;
  }
  mInitialized = NewRun() != nullptr;  // the platform makes events
  if (!mInitialized) mEndpoint.Reset();
  return mInitialized;
}

bool LoopbackCapturer::IsRunning() const {
  CritSectionGuard guard(*mLock);
  return mThread.Valid();
}

bool LoopbackCapturer::Start() {
  if (!mInitialized) return false;
  UniqueKernelHandle waitable;
  std::shared_ptr<LoopbackRun> run;
  uint32_t generation = 0;
  {
    CritSectionGuard guard(*mLock);
    if (mThread) {
      // Running, or a start from another thread is under way.
      if (WaitForSingleObject(mThread.Get(), 0) == WAIT_TIMEOUT) return true;
      GiveUpCurrent(false);  // the capture died on its own: end it and start afresh
    }
    PruneLeftThreads();
    // Fresh events: a thread stopped from its own callback keeps its own, already set.
    run = NewRun();
    if (!run) return false;
    const StreamTicket ticket{&mGeneration, mGeneration};
    auto params = std::make_unique<CaptureParams>(CaptureParams{mSink, mEndpoint, run, ticket});
    DWORD threadId = 0;
    const HANDLE thread =
        CreateLibraryThread(nullptr, 0, LoopbackCaptureThread, params.get(), 0, &threadId);
    if (!thread) return false;
    static_cast<void>(params.release());  // the thread owns it now
    mThread.Reset(thread);
    mThreadId = threadId;
    mRun = run;
    generation = mGeneration;
    waitable = DuplicateThread(mThread.Get());
  }
  // The new capture needs nothing of the caller before it runs, so also a start from a
  // callback may wait for it.
  const HANDLE waits[] = {run->started.Get(), waitable.Get()};
  const bool started =
      waitable && WaitForMultipleObjects(2, waits, FALSE, kLoopbackStartWaitMs) == WAIT_OBJECT_0;
  CritSectionGuard guard(*mLock);
  if (generation != mGeneration) return false;  // a stop overtook this start
  if (started) return true;
  GiveUpCurrent(false);  // it never ran, or not in time: it ends by itself
  return false;
}

bool LoopbackCapturer::Stop(GivenUp givenUp, void* context) {
  if (!mInitialized) return false;
  bool stopped = false;
  for (;;) {
    UniqueKernelHandle waitable;
    {
      CritSectionGuard guard(*mLock);
      if (!mThread) return stopped;
      const bool mayWait = mThreadId != GetCurrentThreadId() && MayWaitForDeviceThread();
      waitable = GiveUpCurrent(mayWait);
      stopped = true;
      if (givenUp) givenUp(context);
    }
    if (!waitable) return stopped;
    if (WaitForSingleObject(waitable.Get(), kLoopbackStopWaitMs) != WAIT_OBJECT_0) {
      LogError("loopback capture did not end in time");
      CritSectionGuard guard(*mLock);
      mLeftThreads.push_back(std::move(waitable));
      return stopped;
    }
    // A capture that a callback of the one just ended started meanwhile is stopped too.
  }
}

UniqueKernelHandle LoopbackCapturer::GiveUpCurrent(bool keepWaitable) {
  ++mGeneration;
  if (mRun) SetEvent(mRun->stop.Get());
  mRun.reset();
  mThreadId = 0;
  PruneLeftThreads();
  if (keepWaitable) return std::move(mThread);
  mLeftThreads.push_back(std::move(mThread));
  return UniqueKernelHandle();
}

void LoopbackCapturer::PruneLeftThreads() {
  std::erase_if(mLeftThreads, [](const UniqueKernelHandle& thread) {
    return WaitForSingleObject(thread.Get(), 0) == WAIT_OBJECT_0;
  });
}

DWORD WINAPI LoopbackCapturer::LoopbackCaptureThread(void* param) {
  const std::unique_ptr<CaptureParams> params(static_cast<CaptureParams*>(param));
  const DeviceThreadScope deviceThread;  // its callbacks and listeners may push anywhere
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A failure ends this capture only: the stream's owners release it on the way out.
  NoThrow(0, [&] {
    LoopbackCaptureLoop(params->sink, params->endpoint.Get(), params->run->started.Get(),
                        params->run->stop.Get(), params->ticket);
    return 0;
  });
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

void LoopbackCaptureLoop(IPlaybackCaptureEvent* sink, IMMDevice* endpoint, HANDLE started,
                         HANDLE stop, const StreamTicket& ticket) {
  ComPtr<IAudioClient> client;
  if (FAILED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.PutVoid()))) {
    return;
  }
  REFERENCE_TIME devicePeriod = 0;
  WAVEFORMATEX* rawFormat = nullptr;
  if (FAILED(client->GetDevicePeriod(&devicePeriod, nullptr)) ||
      FAILED(client->GetMixFormat(&rawFormat))) {
    return;
  }
  const std::unique_ptr<WAVEFORMATEX, TaskMemFree> format(rawFormat);
  if (!ConvertMixFormatToPcm16(format.get())) return;
  UniqueHandle<WaitableTimerTraits> timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  if (!timer) return;
  sink->OnCaptureFormat(format.get());

  ComPtr<IAudioCaptureClient> capture;
  if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0,
                                format.get(), nullptr)) ||
      FAILED(client->GetService(__uuidof(IAudioCaptureClient), capture.PutVoid()))) {
    return;
  }
  UINT32 bufferFrames = 0;
  client->GetBufferSize(&bufferFrames);
  // Silent packets are handed up as zeros from this block, sized once for the engine buffer.
  std::vector<int16_t> silence(static_cast<size_t>(bufferFrames) * format->nChannels + 1, 0);
  const CaptureStream stream{static_cast<int>(format->nSamplesPerSec), format->nChannels, ticket};

  MmcssTask task("Capture");
  if (!task.Joined()) return;
  const LoopbackTimer schedule = LoopbackTimerOf(devicePeriod);
  LARGE_INTEGER due;
  due.QuadPart = schedule.firstDue100ns;
  if (!SetWaitableTimer(timer.Get(), &due, schedule.periodMs, nullptr, nullptr, FALSE) ||
      FAILED(client->Start())) {
    return;
  }
  SetEvent(started);
  sink->OnCaptureStarted(schedule.periodMs);
  const HANDLE waits[] = {stop, timer.Get()};
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) break;
    const HRESULT hr = wait == WAIT_OBJECT_0 + 1
                           ? DrainPackets(capture.Get(), sink, stream, silence, stop)
                           : HRESULT_FROM_WIN32(GetLastError());
    if (hr == S_FALSE) break;
    if (FAILED(hr)) {
      sink->OnCaptureStopped(static_cast<int>(hr));
      break;
    }
  }
  client->Stop();
  sink->OnCaptureStopped(0);
}

}  // namespace kro
