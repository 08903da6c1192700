// Speed of one 1920 x 1080 screen capture, from the start of the capture to the host's capture
// callback, against the least any capture must do: a bare BitBlt and the libyuv conversion.
// Also counts the frame-sized allocations made per capture, which must be none.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/video_common.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/core_locks.h"
#include "desktop_capture/capture_sinks.h"
#include "desktop_capture/win/screen_capturer_win_gdi.h"
#include "kro/kro.h"
#include "support/ratio_reporter.h"

namespace {

// Allocations of at least a quarter of a frame's pixels.
constexpr size_t kFrameSized = 1920 * 1080;
std::atomic<long> gFrameSizedAllocations{0};

void* Allocate(size_t size) {
  if (size >= kFrameSized) ++gFrameSizedAllocations;
  return std::malloc(size ? size : 1);
}

}  // namespace

// The replaced operators below pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

std::atomic<long> gCallbacks{0};
int KRO_CALL CountFrame(void*, const char*, int, int, int, int*, int*, uint8_t*,
                        KroEncodedFrameInfo*) {
  ++gCallbacks;
  return 0;
}

void BareBlitAndConvert(benchmark::State& state) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(info.bmiHeader), kW, -kH, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<uint8_t> i420(kW * kH * 3 / 2);
  uint8_t* y = i420.data();
  for (auto _ : state) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, kW, kH, screen, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    benchmark::DoNotOptimize(libyuv::ConvertToI420(
        static_cast<uint8_t*>(bits), kW * kH * 4, y, kW, y + kW * kH, kW / 2, y + kW * kH * 5 / 4,
        kW / 2, 0, 0, kW, kH, kW, kH, libyuv::kRotate0, libyuv::FOURCC_ARGB));
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

void ScreenCaptureToCallback(benchmark::State& state) {
  kro::ScreenCapturerWinGdi capturer(kro::CaptureOptions::Defaults());
  kro::CaptureFrameSink sink;
  sink.SetSourceId("desktop_capture_id_0");
  capturer.Start(&sink);
  capturer.SelectScreen(0);
  capturer.Capture(kro::PixelRegion());  // device contexts, frames and buffers are made once
  capturer.Capture(kro::PixelRegion());
  gFrameSizedAllocations = 0;
  gCallbacks = 0;
  for (auto _ : state) capturer.Capture(kro::PixelRegion());
  state.counters["frame_sized_allocations"] = static_cast<double>(gFrameSizedAllocations.load());
  if (gCallbacks.load() != static_cast<long>(state.iterations()))
    state.SkipWithError("lost frames");
}

}  // namespace

int main(int argc, char** argv) {
  kro::CreateCoreLocks();
  Kro_VideoCaptureAddCallback(nullptr, &CountFrame);
  // Single pairs spread from 0.8 to 1.6 on a loaded machine; over 7 pairs the median still moved
  // between 1.09 and 1.25 from run to run, over 15 between 1.10 and 1.16, well inside the limit.
  kro::bench::RegisterInTurns({{"BareBlitAndConvert", BareBlitAndConvert},
                               {"ScreenCaptureToCallback", ScreenCaptureToCallback}},
                              15, [](benchmark::internal::Benchmark* b) {
                                b->Unit(benchmark::kMillisecond)->UseRealTime();
                              });
  benchmark::Initialize(&argc, argv);
  kro::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (median of the pairwise ratios, and their spread):\n");
  const bool fast = reporter.PrintRatio("ScreenCaptureToCallback", "BareBlitAndConvert", 1.3, true);
  const long allocations = gFrameSizedAllocations.load();
  std::printf("  frame-sized allocations in the last timed run: %ld (none) %s\n", allocations,
              allocations == 0 ? "ok" : "MISSED");
  Kro_VideoCaptureRemoveCallback(nullptr);
  return fast && allocations == 0 ? 0 : 1;
}
