// Speed of the image code at 1280 x 720, as ratios within one run: the exports against the
// libyuv calls they wrap, skin smoothing against the plain 49-tap loop, and a panorama view with
// kept rays against working every ray out, also when an angle change makes it keep them anew.
#include <benchmark/benchmark.h>

#include "support/ratio_reporter.h"

#include <cstdio>
#include <vector>

#include "image/panorama_map.h"
#include "image/skin_reference.h"
#include "image/skin_smoothing.h"
#include "kro/kro.h"
#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/scale.h"
#include "libyuv/video_common.h"

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kLuma = kW * kH;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  return bytes;
}

const std::vector<uint8_t>& I420() {
  static const std::vector<uint8_t> frame = Pattern(kLuma * 3 / 2);
  return frame;
}
const std::vector<uint8_t>& Argb() {
  static const std::vector<uint8_t> frame = Pattern(kLuma * 4);
  return frame;
}
// One output buffer for a pair of contenders, written before timing starts, so that neither
// pays for fresh pages or a different placement.
uint8_t* Output() {
  static std::vector<uint8_t> buffer = Pattern(kLuma * 4);
  return buffer.data();
}

void ExportToI420(benchmark::State& state) {
  uint8_t* out = Output();
  for (auto _ : state) {
    int w = kW, h = kH;
    benchmark::DoNotOptimize(
        Kro_ConvertToI420(out, KRO_VIDEO_ARGB, Argb().data(), 0, kW, kH, 0, 0, &w, &h, 0));
  }
}
void DirectToI420(benchmark::State& state) {
  uint8_t* out = Output();
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ConvertToI420(Argb().data(), 0, out, kW, out + kLuma, kW / 2,
                                                   out + kLuma + kLuma / 4, kW / 2, 0, 0, kW, kH,
                                                   kW, kH, libyuv::kRotate0, libyuv::FOURCC_ARGB));
  }
}

void ExportFromI420(benchmark::State& state) {
  uint8_t* out = Output();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kro_ConvertFromI420(out, KRO_VIDEO_ARGB, I420().data(), kW, kH));
  }
}
void DirectFromI420(benchmark::State& state) {
  uint8_t* out = Output();
  const uint8_t* in = I420().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ConvertFromI420(in, kW, in + kLuma, kW / 2,
                                                     in + kLuma + kLuma / 4, kW / 2, out, 0, kW, kH,
                                                     libyuv::FOURCC_ARGB));
  }
}

void ExportScale(benchmark::State& state) {
  uint8_t* out = Output();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kro_ScaleI420(I420().data(), kW, kH, out, kW / 2, kH / 2));
  }
}
void DirectScale(benchmark::State& state) {
  uint8_t* out = Output();
  const uint8_t* in = I420().data();
  const int w = kW / 2, h = kH / 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::I420Scale(
        in, kW, in + kLuma, kW / 2, in + kLuma + kLuma / 4, kW / 2, kW, kH, out, w, out + w * h,
        w / 2, out + w * h + w * h / 4, w / 2, w, h, libyuv::kFilterBilinear));
  }
}

// Smooths a fresh copy of the same picture in every iteration.
template <typename Smoother>
void SmoothPicture(benchmark::State& state, const Smoother& smoother) {
  const std::vector<uint8_t> picture = kro::test::NoisyPicture(kW, kH);
  std::vector<uint8_t> frame = picture;
  for (auto _ : state) {
    state.PauseTiming();
    frame = picture;
    state.ResumeTiming();
    smoother.Smooth(frame.data(), kW, kH);
  }
}
void SkinSmoothing(benchmark::State& state) {
  kro::SkinSmoother skin;
  skin.Switch(true);
  SmoothPicture(state, skin);
}
void SkinPlainLoop(benchmark::State& state) {
  SmoothPicture(state, kro::test::SkinReference());
}

// The render side's view of a 1920 x 960 panorama at the default field of view.
const kro::PanoramaGeometry kView{1920, 960, kro::PanoramaLayout::kI420, 480, 240, 0.5,
                                  0.2,  0.0, 1.5707963267948966};
void PanoramaKeptRays(benchmark::State& state) {
  const std::vector<uint8_t> panorama = Pattern(1920 * 960 * 3 / 2);
  std::vector<uint8_t> out(480 * 240 * 3 / 2);
  kro::PanoramaMap map;
  map.Remap(panorama.data(), out.data(), kView);
  for (auto _ : state) map.Remap(panorama.data(), out.data(), kView);
}
// An angle change before every frame: the kept rays are worked out anew each time.
void PanoramaRebuild(benchmark::State& state) {
  const std::vector<uint8_t> panorama = Pattern(1920 * 960 * 3 / 2);
  std::vector<uint8_t> out(480 * 240 * 3 / 2);
  kro::PanoramaGeometry turned = kView;
  kro::PanoramaMap map;
  for (auto _ : state) {
    turned.yaw = turned.yaw == kView.yaw ? kView.yaw + 0.01 : kView.yaw;
    map.Remap(panorama.data(), out.data(), turned);
  }
}
void PanoramaEveryRay(benchmark::State& state) {
  const std::vector<uint8_t> panorama = Pattern(1920 * 960 * 3 / 2);
  std::vector<uint8_t> out(480 * 240 * 3 / 2);
  for (auto _ : state) kro::RemapPanorama(panorama.data(), out.data(), kView);
}

// Each export and its libyuv call, and each pair of smoothing and panorama contenders, take
// turns, repetition by repetition. All of them work on the benchmark's thread alone, so they
// are measured by its CPU time, a second or more each.
void RegisterTurns(kro::bench::RatioReporter& reporter) {
  constexpr int kTurns = 7;
  const std::vector<kro::bench::Side> exports = {
      {"ExportToI420", ExportToI420},     {"DirectToI420", DirectToI420},
      {"ExportFromI420", ExportFromI420}, {"DirectFromI420", DirectFromI420},
      {"ExportScale", ExportScale},       {"DirectScale", DirectScale}};
  const std::vector<kro::bench::Side> skin = {{"SkinSmoothing", SkinSmoothing},
                                              {"SkinPlainLoop", SkinPlainLoop}};
  const std::vector<kro::bench::Side> panorama = {{"PanoramaKeptRays", PanoramaKeptRays},
                                                  {"PanoramaEveryRay", PanoramaEveryRay},
                                                  {"PanoramaRebuild", PanoramaRebuild}};
  const auto unit = [](benchmark::TimeUnit unit) {
    return [unit](benchmark::internal::Benchmark* b) { b->MinTime(1.0)->Unit(unit); };
  };
  kro::bench::RegisterInTurns(exports, kTurns, unit(benchmark::kMicrosecond));
  kro::bench::RegisterInTurns(skin, kTurns, unit(benchmark::kMillisecond));
  kro::bench::RegisterInTurns(panorama, kTurns, unit(benchmark::kMicrosecond));
  for (const auto* group : {&exports, &skin, &panorama}) {
    for (const kro::bench::Side& side : *group) reporter.MeasureByCpuTime(side.name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kro::bench::RatioReporter reporter;
  RegisterTurns(reporter);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct Ratio {
    const char* numerator;
    const char* denominator;
    double limit;
    bool atMost;
  };
  // An export does the work of its libyuv call and a few checks, so its ratio is 1 but for the
  // noise, which on a loaded machine moves a run's median by up to about a tenth either way.
  // One more copy of the frame would cost a third of the conversion or more: the limit lies
  // between the two.
  constexpr double kExportLimit = 1.15;
  // The kept rays are a table walk through memory that the machine's other work shares, so their
  // lead shrinks under load (medians from 3.8 to 5.3 have been seen); rays worked out anew every
  // frame would show about 1.
  constexpr double kKeptRaysLimit = 3.0;
  const Ratio ratios[] = {
      {"ExportToI420", "DirectToI420", kExportLimit, true},
      {"ExportFromI420", "DirectFromI420", kExportLimit, true},
      {"ExportScale", "DirectScale", kExportLimit, true},
      {"SkinPlainLoop", "SkinSmoothing", 2.0, false},
      {"PanoramaEveryRay", "PanoramaKeptRays", kKeptRaysLimit, false},
      {"PanoramaRebuild", "PanoramaEveryRay", 1.5, true},
  };
  std::printf("\nratios (median of the pairwise ratios, and their spread):\n");
  for (const Ratio& r : ratios) reporter.PrintRatio(r.numerator, r.denominator, r.limit, r.atMost);
  benchmark::Shutdown();
  return reporter.AllHeld() ? 0 : 1;
}
