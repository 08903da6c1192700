// Turns of 10 s of full duplex through the library's audio device layer, over its waveform device
// and over its Core Audio device, each beside a bare loop of the same platform API in the same run:
// blocks lost or repeated, allocations on the stream threads, the round-trip delay of a click
// from an output producer to the input callback, and the process's CPU time of each.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "audio_device/win_audio_device.h"
#include "core/core_locks.h"
#include "kro/kro.h"
#include "support/ratio_reporter.h"

namespace {

constexpr int kRunMs = 10000;
constexpr int kBlockFrames = 480;
constexpr int kChannels = 2;
constexpr int kBlockSamples = kBlockFrames * kChannels;

// Allocations made on the threads that deliver input blocks and request output blocks.
std::atomic<DWORD> gWatchedThread{0};
std::atomic<DWORD> gWatchedRenderThread{0};
std::atomic<long> gWatchedAllocations{0};

double SecondsOfCpu() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

double NowMs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * now.QuadPart / frequency.QuadPart;
}

// A tone whose period does not divide a block, so that no two blocks are alike, with a click
// every second for the delay.
struct Signal {
  double phase = 0;
  long block = 0;
  void Fill(int16_t* pcm, double* clickAtMs) {
    const bool click = block % 100 == 50;
    for (int f = 0; f < kBlockFrames; ++f) {
      const auto sample = static_cast<int16_t>(click && f < 48 ? 30000 : 3000 * std::sin(phase));
      phase += 2 * 3.14159265358979 * 1003 / 48000;
      for (int c = 0; c < kChannels; ++c) pcm[f * kChannels + c] = sample;
    }
    if (click) *clickAtMs = NowMs();
    ++block;
  }
};

struct Duplex {
  Signal signal;
  std::atomic<double> clickAtMs{0};
  std::atomic<long> outputBlocks{0}, inputBlocks{0}, repeats{0}, silentRepeats{0}, otherSizes{0};
  std::vector<int16_t> previous = std::vector<int16_t>(kBlockSamples, 0);
  double delaySumMs = 0;
  int delays = 0;
  bool clickSeen = false;

  void OnInput(const int16_t* pcm, int bytes) {
    if (bytes != kBlockSamples * 2) {
      ++otherSizes;
      return;
    }
    // Two equal blocks of sound are one block handed up twice; equal silence is a gap in the
    // played signal, counted apart.
    bool silent = true;
    for (int i = 0; i < kBlockSamples && silent; ++i) silent = pcm[i] == 0;
    if (++inputBlocks > 1 && std::memcmp(previous.data(), pcm, bytes) == 0)
      ++(silent ? silentRepeats : repeats);
    std::memcpy(previous.data(), pcm, bytes);
    bool click = false;
    for (int i = 0; i < kBlockSamples && !click; ++i) click = std::abs(pcm[i]) > 20000;
    if (click && !clickSeen && clickAtMs > 0) {
      delaySumMs += NowMs() - clickAtMs;
      ++delays;
    }
    clickSeen = click;
  }
};

int KRO_CALL Produce(void* user, const char*, int, int channels, int16_t* buffer, int bytes) {
  auto* duplex = static_cast<Duplex*>(user);
  gWatchedRenderThread = GetCurrentThreadId();
  if (channels != kChannels || bytes != kBlockSamples * 2) return 0;
  double click = 0;
  duplex->signal.Fill(buffer, &click);
  if (click > 0) duplex->clickAtMs = click;
  ++duplex->outputBlocks;
  return bytes;
}

int KRO_CALL Receive(void* user, const char*, int, int, int16_t* pcm, int bytes, int*, int, int,
                     int) {
  if (!pcm) return 0;
  gWatchedThread = GetCurrentThreadId();
  static_cast<Duplex*>(user)->OnInput(pcm, bytes);
  return 0;
}

void Report(benchmark::State& state, const Duplex& duplex, double cpu, double elapsedMs) {
  const double expected = elapsedMs / 10.0;
  state.counters["blocks_in"] = static_cast<double>(duplex.inputBlocks);
  state.counters["blocks_out"] = static_cast<double>(duplex.outputBlocks);
  state.counters["lost_in"] = std::max(0.0, expected - duplex.inputBlocks - 30);
  state.counters["repeated_in"] = static_cast<double>(duplex.repeats);
  state.counters["silent_in"] = static_cast<double>(duplex.silentRepeats);
  state.counters["other_sizes"] = static_cast<double>(duplex.otherSizes);
  state.counters["round_trip_ms"] = duplex.delays ? duplex.delaySumMs / duplex.delays : -1;
  state.counters["cpu_s"] = cpu;
}

// waveIn and waveOut with event callbacks, refilling and requeueing headers as they return. A
// paced loop looks at its headers on every tick of a 2 ms multimedia timer instead, as the
// library's waveform device must: what the ticks cost on their own.
void RunBareWaveLoop(benchmark::State& state, bool paced) {
  for (auto _ : state) {
    Duplex duplex;
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, kChannels, 48000, 48000 * 4, 4, 16, 0};
    HANDLE outEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE inEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(outEvent), 0,
                CALLBACK_EVENT);
    waveInOpen(&in, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(inEvent), 0, CALLBACK_EVENT);
    constexpr int kHeaders = 8;
    std::vector<std::vector<int16_t>> outData(kHeaders, std::vector<int16_t>(kBlockSamples));
    std::vector<std::vector<int16_t>> inData(kHeaders, std::vector<int16_t>(kBlockSamples));
    WAVEHDR outHeaders[kHeaders] = {}, inHeaders[kHeaders] = {};
    double click = 0;
    for (int i = 0; i < kHeaders; ++i) {
      outHeaders[i].lpData = reinterpret_cast<LPSTR>(outData[i].data());
      outHeaders[i].dwBufferLength = kBlockSamples * 2;
      waveOutPrepareHeader(out, &outHeaders[i], sizeof(WAVEHDR));
      duplex.signal.Fill(outData[i].data(), &click);
      waveOutWrite(out, &outHeaders[i], sizeof(WAVEHDR));
      inHeaders[i].lpData = reinterpret_cast<LPSTR>(inData[i].data());
      inHeaders[i].dwBufferLength = kBlockSamples * 2;
      waveInPrepareHeader(in, &inHeaders[i], sizeof(WAVEHDR));
      waveInAddBuffer(in, &inHeaders[i], sizeof(WAVEHDR));
    }
    waveInStart(in);
    HANDLE tick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const MMRESULT timer = paced ? timeSetEvent(2, 0, reinterpret_cast<LPTIMECALLBACK>(tick), 0,
                                                TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE)
                                 : 0;
    const double cpuStart = SecondsOfCpu();
    const double start = NowMs();
    HANDLE events[] = {outEvent, inEvent};
    while (NowMs() - start < kRunMs) {
      if (paced) {
        WaitForSingleObject(tick, 100);
      } else {
        WaitForMultipleObjects(2, events, FALSE, 100);
      }
      for (WAVEHDR& header : outHeaders) {
        if (!(header.dwFlags & WHDR_DONE)) continue;
        header.dwFlags &= ~WHDR_DONE;
        double clickAt = 0;
        duplex.signal.Fill(reinterpret_cast<int16_t*>(header.lpData), &clickAt);
        if (clickAt > 0) duplex.clickAtMs = clickAt;
        ++duplex.outputBlocks;
        waveOutWrite(out, &header, sizeof(WAVEHDR));
      }
      for (WAVEHDR& header : inHeaders) {
        if (!(header.dwFlags & WHDR_DONE)) continue;
        duplex.OnInput(reinterpret_cast<int16_t*>(header.lpData),
                       static_cast<int>(header.dwBytesRecorded));
        header.dwFlags &= ~WHDR_DONE;
        waveInAddBuffer(in, &header, sizeof(WAVEHDR));
      }
    }
    const double cpu = SecondsOfCpu() - cpuStart;
    const double elapsed = NowMs() - start;
    if (timer) timeKillEvent(timer);
    CloseHandle(tick);
    waveInReset(in);
    waveOutReset(out);
    for (int i = 0; i < kHeaders; ++i) {
      waveInUnprepareHeader(in, &inHeaders[i], sizeof(WAVEHDR));
      waveOutUnprepareHeader(out, &outHeaders[i], sizeof(WAVEHDR));
    }
    waveInClose(in);
    waveOutClose(out);
    CloseHandle(outEvent);
    CloseHandle(inEvent);
    Report(state, duplex, cpu, elapsed);
  }
}
void BM_BareWaveLoop(benchmark::State& state) {
  RunBareWaveLoop(state, false);
}
void BM_BarePacedWaveLoop(benchmark::State& state) {
  RunBareWaveLoop(state, true);
}

// The layer over the device the environment chooses.
void RunLibraryDuplex(benchmark::State& state, bool coreAudio) {
  SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", coreAudio ? "true" : nullptr);
  for (auto _ : state) {
    Duplex duplex;
    kro::CreateCoreLocks();
    auto layer = std::make_unique<kro::WinAudioDevice>();
    Kro_AudioOutputAddCallback(&duplex, &Produce);
    Kro_AudioInputAddCallback(&duplex, &Receive);
    layer->OutputStart("default", 48000, 2);
    layer->InputStart("default", 48000, 2, 0, 0);
    Sleep(300);  // past the start-up, so that only the steady state is counted
    const long allocationsBefore = gWatchedAllocations;
    const long inputBefore = duplex.inputBlocks;
    const double cpuStart = SecondsOfCpu();
    const double start = NowMs();
    Sleep(kRunMs);
    const double cpu = SecondsOfCpu() - cpuStart;
    const double elapsed = NowMs() - start;
    const long allocations = gWatchedAllocations - allocationsBefore;
    layer->InputStopAll();
    layer->OutputStopAll();
    Kro_AudioInputRemoveCallback(&duplex);
    Kro_AudioOutputRemoveCallback(&duplex);
    layer.reset();
    duplex.inputBlocks -= inputBefore;
    Report(state, duplex, cpu, elapsed);
    state.counters["stream_thread_allocations"] = static_cast<double>(allocations);
  }
  SetEnvironmentVariableA("KRO_ENABLE_WINDOWS_CORE_AUDIO", nullptr);
}

// Shared-mode event-driven render and capture on the default endpoints, one thread for both.
void BM_BareCoreLoop(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (auto _ : state) {
    Duplex duplex;
    IMMDeviceEnumerator* enumerator = nullptr;
    CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                     __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    IMMDevice* speaker = nullptr;
    IMMDevice* microphone = nullptr;
    enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &speaker);
    enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &microphone);
    IAudioClient* out = nullptr;
    IAudioClient* in = nullptr;
    speaker->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&out));
    microphone->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                         reinterpret_cast<void**>(&in));
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, kChannels, 48000, 48000 * 4, 4, 16, 0};
    out->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, &format,
                    nullptr);
    in->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, &format,
                   nullptr);
    HANDLE outEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE inEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    out->SetEventHandle(outEvent);
    in->SetEventHandle(inEvent);
    IAudioRenderClient* render = nullptr;
    IAudioCaptureClient* capture = nullptr;
    out->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
    in->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
    UINT32 bufferFrames = 0;
    out->GetBufferSize(&bufferFrames);
    std::vector<int16_t> pending;
    out->Start();
    in->Start();
    const double cpuStart = SecondsOfCpu();
    const double start = NowMs();
    HANDLE events[] = {outEvent, inEvent};
    while (NowMs() - start < kRunMs) {
      WaitForMultipleObjects(2, events, FALSE, 100);
      UINT32 padding = 0;
      out->GetCurrentPadding(&padding);
      for (UINT32 room = bufferFrames - padding; room >= kBlockFrames; room -= kBlockFrames) {
        BYTE* data = nullptr;
        if (FAILED(render->GetBuffer(kBlockFrames, &data))) break;
        double clickAt = 0;
        duplex.signal.Fill(reinterpret_cast<int16_t*>(data), &clickAt);
        if (clickAt > 0) duplex.clickAtMs = clickAt;
        ++duplex.outputBlocks;
        render->ReleaseBuffer(kBlockFrames, 0);
      }
      for (;;) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr) != S_OK) break;
        const int16_t* samples = reinterpret_cast<const int16_t*>(data);
        pending.insert(pending.end(), samples, samples + frames * kChannels);
        capture->ReleaseBuffer(frames);
        while (pending.size() >= static_cast<size_t>(kBlockSamples)) {
          duplex.OnInput(pending.data(), kBlockSamples * 2);
          pending.erase(pending.begin(), pending.begin() + kBlockSamples);
        }
      }
    }
    const double cpu = SecondsOfCpu() - cpuStart;
    const double elapsed = NowMs() - start;
    out->Stop();
    in->Stop();
    for (IUnknown* object : std::initializer_list<IUnknown*>{render, capture, out, in, speaker,
                                                             microphone, enumerator}) {
      if (object) object->Release();
    }
    CloseHandle(outEvent);
    CloseHandle(inEvent);
    Report(state, duplex, cpu, elapsed);
  }
}

void BM_LibraryDuplex(benchmark::State& state) {
  RunLibraryDuplex(state, false);
}
void BM_LibraryCoreDuplex(benchmark::State& state) {
  RunLibraryDuplex(state, true);
}

}  // namespace

// Counts the allocations of the watched thread; the library's code is linked into this program,
// so its allocations pass here too.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  const DWORD thread = GetCurrentThreadId();
  if (thread == gWatchedThread || thread == gWatchedRenderThread) ++gWatchedAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}

// Each library run sits beside its bare loops, turn by turn; the ratios compare their CPU seconds.
int main(int argc, char** argv) {
  constexpr int kTurns = 5;
  const std::vector<kro::bench::Side> sides = {{"BM_BareWaveLoop", BM_BareWaveLoop},
                                               {"BM_LibraryDuplex", BM_LibraryDuplex},
                                               {"BM_BarePacedWaveLoop", BM_BarePacedWaveLoop},
                                               {"BM_BareCoreLoop", BM_BareCoreLoop},
                                               {"BM_LibraryCoreDuplex", BM_LibraryCoreDuplex}};
  kro::bench::RegisterInTurns(sides, kTurns, [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  });
  benchmark::Initialize(&argc, argv);
  kro::bench::RatioReporter reporter;
  for (const kro::bench::Side& side : sides) reporter.MeasureByCounter(side.name, "cpu_s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time ratios (median of the pairwise ratios, and their spread):\n");
  // The waveform device wakes every 2 ms, as it must; its own work (the layer, the callbacks,
  // the position reads) is held against a bare loop that wakes alike. That ratio's median has
  // moved between 1.03 and 1.24 from run to run on a loaded machine, so it is held to 1.45; a
  // second source of wake-ups would cost more. The ticks alone, against the bare loop that wakes
  // only when a header returns, cost between 1.0 and 1.72 times from run to run: that is the
  // platform's, not the library's, so the library against that loop is shown and held to
  // nothing. The Core Audio duplex's median has moved between 1.00 and 1.18 (single pairs up to
  // 1.6), so it is held to 1.4.
  reporter.PrintRatio("BM_LibraryDuplex", "BM_BarePacedWaveLoop", 1.45, true);
  reporter.PrintRatio("BM_BarePacedWaveLoop", "BM_BareWaveLoop");
  reporter.PrintRatio("BM_LibraryDuplex", "BM_BareWaveLoop");
  reporter.PrintRatio("BM_LibraryCoreDuplex", "BM_BareCoreLoop", 1.4, true);
  benchmark::Shutdown();
  return reporter.AllHeld() ? 0 : 1;
}
