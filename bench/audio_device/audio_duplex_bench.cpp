// 20 s of full duplex through the library's audio device layer (its waveform device) beside a bare
// waveIn/waveOut loop in the same run: blocks lost or repeated, allocations on the module thread,
// the round-trip delay of a click from an output producer to the input callback, and the process's
// CPU time of each.
#include <windows.h>
#include <mmsystem.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio_device/win_audio_device.h"
#include "core/core_locks.h"
#include "kro/kro.h"

namespace {

constexpr int kRunMs = 20000;
constexpr int kBlockFrames = 480;
constexpr int kChannels = 2;
constexpr int kBlockSamples = kBlockFrames * kChannels;

// Allocations made on the thread that delivers input blocks.
std::atomic<DWORD> gWatchedThread{0};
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

double gBareCpuSeconds = 0;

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

// waveIn and waveOut with event callbacks, refilling and requeueing headers as they return.
void BM_BareWaveLoop(benchmark::State& state) {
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
    const double cpuStart = SecondsOfCpu();
    const double start = NowMs();
    HANDLE events[] = {outEvent, inEvent};
    while (NowMs() - start < kRunMs) {
      WaitForMultipleObjects(2, events, FALSE, 100);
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
    gBareCpuSeconds = SecondsOfCpu() - cpuStart;
    const double elapsed = NowMs() - start;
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
    Report(state, duplex, gBareCpuSeconds, elapsed);
  }
}

void BM_LibraryDuplex(benchmark::State& state) {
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
    state.counters["module_thread_allocations"] = static_cast<double>(allocations);
    state.counters["cpu_ratio_to_bare"] = gBareCpuSeconds > 0 ? cpu / gBareCpuSeconds : -1;
  }
}

BENCHMARK(BM_BareWaveLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LibraryDuplex)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Counts the allocations of the watched thread; the library's code is linked into this program,
// so its allocations pass here too.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (gWatchedThread != 0 && GetCurrentThreadId() == gWatchedThread) ++gWatchedAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}

BENCHMARK_MAIN();
