// What a pusher pays to hand a frame to a render channel, against a plain copy of the frame, and
// how a surface draw grows with the number of streams, the sides taking turns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/callback_list.h"
#include "core/core_locks.h"
#include "core/modules.h"
#include "core/shader_compiler.h"
#include "support/ratio_reporter.h"
#include "video_render/render_channel.h"
#include "video_render/win_video_direct3d9.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;

std::vector<uint8_t> Frame(size_t bytes) {
  return std::vector<uint8_t>(bytes, 0x80);
}

// The render entry point's fan-out to the render callbacks.
void Push(const char* id, int* width, int* height, uint8_t* data) {
  kro::ForEachCallback(kro::CallbackKind::kVideoRender, [&](void* user, void* function) {
    reinterpret_cast<KroVideoRenderCallback>(function)(user, id, 1, 0, 0, width, height, data, 0);
    return true;
  });
}

void BM_MemcpyFrame(benchmark::State& state) {
  const std::vector<uint8_t> source = Frame(kFrameBytes);
  std::vector<uint8_t> target(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
}

// A free channel: the pusher claims it, copies and hands over; the drawer's part is only the
// store that frees it again.
void BM_PushToFreeChannel(benchmark::State& state) {
  kro::WinVideoDirect3D9 owner(reinterpret_cast<void*>(1), true);
  kro::render::RenderChannel channel(&owner, reinterpret_cast<void*>(1), "bench", 0, 1);
  std::vector<uint8_t> frame = Frame(kFrameBytes);
  int width = kWidth;
  int height = kHeight;
  for (auto _ : state) {
    kro::render::OnChannelFrame(&channel, "bench", 1, 0, 0, &width, &height, frame.data(), 0);
    channel.frameState.store(kro::render::kFrameFree);
    benchmark::ClobberMemory();
  }
}

// An undrawn frame waits: the next one is dropped at once, without waiting for the drawer.
void BM_PushToBusyChannel(benchmark::State& state) {
  kro::WinVideoDirect3D9 owner(reinterpret_cast<void*>(1), true);
  kro::render::RenderChannel channel(&owner, reinterpret_cast<void*>(1), "bench", 0, 1);
  std::vector<uint8_t> frame = Frame(kFrameBytes);
  int width = kWidth;
  int height = kHeight;
  kro::render::OnChannelFrame(&channel, "bench", 1, 0, 0, &width, &height, frame.data(), 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kro::render::OnChannelFrame(&channel, "bench", 1, 0, 0, &width, &height, frame.data(), 0));
  }
}

// One surface draw of n streams of 320 x 240 in a grid, each with a new frame.
template <int kStreams>
void DrawStreams(benchmark::State& state) {
  const int streams = kStreams;
  kro::WinVideoDirect3D9 renderer(reinterpret_cast<void*>(2), true);
  const int side = streams <= 1 ? 1 : streams <= 4 ? 2 : 4;
  std::vector<std::string> ids;
  for (int i = 0; i < streams; ++i) {
    ids.push_back("stream" + std::to_string(i));
    renderer.Add(ids.back().c_str(), i, 1);
    const float left = static_cast<float>(i % side) / side;
    const float top = static_cast<float>(i / side) / side;
    renderer.Move(ids.back().c_str(), left, top, left + 1.0f / side, top + 1.0f / side);
  }
  renderer.Start(1);
  unsigned width = 1280;
  int height = 720;
  if (!renderer.QuerySurface(&width, &height)) {
    state.SkipWithError("no surface");
    return;
  }
  std::vector<uint8_t> frame = Frame(320 * 240 * 3 / 2);
  int frameWidth = 320;
  int frameHeight = 240;
  for (auto _ : state) {
    for (const std::string& id : ids) {
      Push(id.c_str(), &frameWidth, &frameHeight, frame.data());
    }
    benchmark::DoNotOptimize(renderer.DrawScene());
  }
}

}  // namespace

int main(int argc, char** argv) {
  kro::CreateCoreLocks();
  LoadLibraryW(L"D3DCompiler_43.dll");
  if (HMODULE compiler = LoadLibraryW(L"d3dx9_43.dll")) {
    kro::SetShaderCompilerEntry(
        reinterpret_cast<void*>(GetProcAddress(compiler, "D3DXCompileShader")));
  }
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KRO";
  RegisterClassW(&windowClass);

  constexpr int kTurns = 7;
  // The pushes and the copy work on the benchmark's thread alone, measured by its CPU time; a
  // draw is timed by the clock, as the device's own threads do part of it.
  const std::vector<kro::bench::Side> pushes = {{"BM_PushToFreeChannel", BM_PushToFreeChannel},
                                                {"BM_MemcpyFrame", BM_MemcpyFrame},
                                                {"BM_PushToBusyChannel", BM_PushToBusyChannel}};
  kro::bench::RegisterInTurns(pushes, kTurns, [](benchmark::internal::Benchmark* b) {
    b->MinTime(1.0)->Unit(benchmark::kMicrosecond);
  });
  kro::bench::RegisterInTurns({{"BM_DrawStreams/1", DrawStreams<1>},
                               {"BM_DrawStreams/4", DrawStreams<4>},
                               {"BM_DrawStreams/16", DrawStreams<16>}},
                              kTurns, [](benchmark::internal::Benchmark* b) {
                                b->Unit(benchmark::kMicrosecond)->UseRealTime();
                              });
  benchmark::Initialize(&argc, argv);
  kro::bench::RatioReporter reporter;
  for (const kro::bench::Side& side : pushes) reporter.MeasureByCpuTime(side.name);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (median of the pairwise ratios, and their spread):\n");
  reporter.PrintRatio("BM_PushToFreeChannel", "BM_MemcpyFrame", 1.2, true);
  reporter.PrintRatio("BM_PushToBusyChannel", "BM_MemcpyFrame");
  reporter.PrintRatio("BM_DrawStreams/4", "BM_DrawStreams/1", 4, true);
  reporter.PrintRatio("BM_DrawStreams/16", "BM_DrawStreams/1", 16, true);
  kro::ReleaseSharedRenderDevice();
  return reporter.AllHeld() ? 0 : 1;
}
