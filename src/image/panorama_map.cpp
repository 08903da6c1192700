#include "image/panorama_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/frame_layout.h"

namespace kro {
namespace {

static_assert(sizeof(PanoramaMap::Ray) == 12, "a kept ray takes 12 bytes");

using Ray = PanoramaMap::Ray;

// Where one output byte is read: the four neighbours and the fractions between them.
struct Tap {
  int32_t offset;  // of the top-left neighbour
  int32_t dx;      // to the right-hand neighbour
  int32_t dy;      // to the neighbour below
  double fx;
  double fy;
};

// Kept fractions are in units of 2^-32.
constexpr double kFractionScale = 4294967296.0;
constexpr double kFractionUnit = 1.0 / kFractionScale;
// A kept fraction lies within 2^-32 of the exact one (a chroma fraction, half of it, within
// 2^-33), so a sample moves by at most its coefficients' sum times that; twice it covers the
// rounding of both evaluations besides.
constexpr double kFractionSlack = 2 * kFractionUnit;
// The coefficients' sum is at most 4 x 255.
constexpr double kLargestShift = 4 * 255 * kFractionSlack;
// Kept columns and rows are 16-bit, below the miss mark.
constexpr int kMaxKeptSide = PanoramaMap::kMissedRay - 1;

struct PlaneShape {
  int width;
  int height;
  int bytesPerPixel;
  int stride;
};

PlaneShape LumaShape(const PanoramaGeometry& g) {
  if (g.layout == PanoramaLayout::kRGB24) {
    return {g.srcWidth, g.srcHeight, 3, PanoramaRgbStride(g.srcWidth)};
  }
  return {g.srcWidth, g.srcHeight, 1, g.srcWidth};
}

PlaneShape ChromaShape(const PanoramaGeometry& g) {
  return {g.srcWidth / 2, g.srcHeight / 2, 1, g.srcWidth / 2};
}

// The neighbours of (x, y) clamped into the plane, the fractions kept from before the clamp.
Tap MakeTap(const PlaneShape& plane, double x, double y) {
  int x0 = static_cast<int>(std::floor(x));
  int y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0;
  const double fy = y - y0;
  auto clamp = [](int& p0, int& p1, int size) {
    p1 = p0 + 1;
    if (p0 < 0) {
      p0 = 0;
      if (p1 < 0) p1 = 0;
    } else if (p1 >= size) {
      p1 = size - 1;
      if (p0 >= size) p0 = size - 1;
    }
  };
  int x1;
  int y1;
  clamp(x0, x1, plane.width);
  clamp(y0, y1, plane.height);
  const int32_t offset = y0 * plane.stride + x0 * plane.bytesPerPixel;
  return {offset, (x1 - x0) * plane.bytesPerPixel, (y1 - y0) * plane.stride, fx, fy};
}

uint8_t ToByte(double value) {
  if (value <= 0) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

uint8_t ApplyTap(const uint8_t* at, const Tap& tap) {
  const double p00 = at[0];
  const double p10 = at[tap.dx];
  const double p01 = at[tap.dy];
  const double p11 = at[tap.dx + tap.dy];
  return ToByte(p00 + (p01 - p00) * tap.fy + (p10 - p00) * tap.fx +
                (p00 - p10 - p01 + p11) * tap.fx * tap.fy);
}

// The byte of a tap with kept fractions, or -1 when the exact fractions might give another.
// Most samples lie well clear of a byte boundary, which the largest possible shift tells at
// once; only near one does the shift of this very sample count.
int ApplyKeptTap(const uint8_t* at, const Tap& tap) {
  const double p00 = at[0];
  const double p10 = at[tap.dx];
  const double p01 = at[tap.dy];
  const double p11 = at[tap.dx + tap.dy];
  const double down = p01 - p00;
  const double right = p10 - p00;
  const double cross = p00 - p10 - p01 + p11;
  const double value = p00 + down * tap.fy + right * tap.fx + cross * tap.fx * tap.fy;
  const int low = static_cast<int>(value - kLargestShift);
  if (__builtin_expect(low == static_cast<int>(value + kLargestShift) && value > kLargestShift &&
                           value < 255 - kLargestShift,
                       1)) {
    return low;
  }
  const double shift = (std::abs(down) + std::abs(right) + 2 * std::abs(cross)) * kFractionSlack;
  const uint8_t byte = ToByte(value - shift);
  return byte == ToByte(value + shift) ? byte : -1;
}

// The two ways of sampling, as types, so that the writer's loops inline them.
struct ExactSample {
  int operator()(const uint8_t* at, const Tap& tap) const { return ApplyTap(at, tap); }
};
struct KeptSample {
  int operator()(const uint8_t* at, const Tap& tap) const { return ApplyKeptTap(at, tap); }
};

uint32_t KeepFraction(double fraction) {
  const double scaled = std::floor(fraction * kFractionScale + 0.5);
  return scaled >= kFractionScale - 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
}

// A hit lies inside the source, so its neighbours need no clamp below 0.
Ray KeepRay(double u, double v) {
  const int x0 = static_cast<int>(std::floor(u));
  const int y0 = static_cast<int>(std::floor(v));
  return {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), KeepFraction(u - x0),
          KeepFraction(v - y0)};
}

constexpr Ray kMissed{PanoramaMap::kMissedRay, 0, 0, 0};

// The tap of a kept ray in a plane at full resolution.
Tap KeptTap(const Ray& ray, const PlaneShape& plane) {
  return {ray.y0 * plane.stride + ray.x0 * plane.bytesPerPixel,
          ray.x0 + 1 < plane.width ? plane.bytesPerPixel : 0,
          ray.y0 + 1 < plane.height ? plane.stride : 0, ray.fx * kFractionUnit,
          ray.fy * kFractionUnit};
}

// The tap of a kept ray in a chroma plane of half the resolution: halving u gives the column
// x0 / 2 and the fraction (fx + the dropped bit) / 2, exactly.
Tap KeptChromaTap(const Ray& ray, const PlaneShape& plane) {
  const auto half = [](int whole, uint32_t fraction, int size, int step, int32_t* position,
                       int32_t* next, double* part) {
    *part = (fraction * kFractionUnit + (whole & 1)) * 0.5;
    const int p0 = std::min(whole >> 1, size - 1);
    *position = p0 * step;
    *next = p0 + 1 < size ? step : 0;
  };
  Tap tap{};
  int32_t column = 0;
  int32_t row = 0;
  half(ray.x0, ray.fx, plane.width, plane.bytesPerPixel, &column, &tap.dx, &tap.fx);
  half(ray.y0, ray.fy, plane.height, plane.stride, &row, &tap.dy, &tap.fy);
  tap.offset = row + column;
  return tap;
}

// Where the ray of each output pixel meets the source: one rotation for the whole view.
class RayCaster {
 public:
  explicit RayCaster(const PanoramaGeometry& g)
      : mCentreX(g.dstWidth * 0.5),
        mCentreY(g.dstHeight * 0.5),
        mK(2 * std::tan(g.fov * 0.5) / g.dstWidth),
        mSrcWidth(g.srcWidth),
        mSrcHeight(g.srcHeight) {
    const double cosYaw = std::cos(g.yaw), sinYaw = std::sin(g.yaw);
    const double cosPitch = std::cos(g.pitch), sinPitch = std::sin(g.pitch);
    const double cosRoll = std::cos(g.roll), sinRoll = std::sin(g.roll);
    // Rz(yaw) x Ry(pitch) x Rx(roll), applied to the ray (forward, right, down).
    const double m[3][3] = {
        {cosPitch * cosYaw, sinPitch * cosYaw * sinRoll - cosRoll * sinYaw,
         sinPitch * cosYaw * cosRoll + sinRoll * sinYaw},
        {cosPitch * sinYaw, sinPitch * sinYaw * sinRoll + cosRoll * cosYaw,
         sinPitch * sinYaw * cosRoll - sinRoll * cosYaw},
        {-sinPitch, sinRoll * cosPitch, cosRoll * cosPitch},
    };
    std::memcpy(mM, m, sizeof mM);
  }

  // (u, v) of output pixel (i, j); false when it lies outside the source.
  bool Cast(int i, int j, double* u, double* v) const {
    constexpr double kPi = std::numbers::pi;
    const double a = (i - mCentreX) * mK;
    const double b = (j - mCentreY) * mK;
    const double vx = mM[0][0] + mM[0][1] * a + mM[0][2] * b;
    const double vy = mM[1][0] + mM[1][1] * a + mM[1][2] * b;
    const double vz = mM[2][0] + mM[2][1] * a + mM[2][2] * b;
    const double t = std::atan(vy / vx);
    const double lon = (vx < 0 || std::isnan(vx)) ? t + kPi : (vy < 0 ? t + 2 * kPi : t);
    *u = lon / (2 * kPi) * (mSrcWidth - 1);
    *v = (std::asin(vz / std::sqrt(vx * vx + vy * vy + vz * vz)) / kPi + 0.5) * (mSrcHeight - 1);
    if (*u < 0) *u += mSrcWidth;
    return *u >= 0 && *u < mSrcWidth && *v >= 0 && *v < mSrcHeight;
  }

 private:
  double mCentreX;
  double mCentreY;
  double mK;
  double mSrcWidth;
  double mSrcHeight;
  double mM[3][3];
};

// Calls visit(i, j, u, v, hit) for every output pixel, row by row.
template <typename Visit>
void TraceRays(const PanoramaGeometry& g, Visit&& visit) {
  const RayCaster caster(g);
  for (int j = 0; j < g.dstHeight; ++j) {
    for (int i = 0; i < g.dstWidth; ++i) {
      double u = 0;
      double v = 0;
      const bool hit = caster.Cast(i, j, &u, &v);
      visit(i, j, u, v, hit);
    }
  }
}

// Writes one output pixel from its taps; shared by the direct and the cached projection.
class PixelWriter {
 public:
  PixelWriter(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& g)
      : mSource(source), mDestination(destination), mGeometry(g) {
    const FrameLayout in = FrameLayoutOf(g.srcWidth, g.srcHeight);
    mSourceU = source + in.uOffset;
    mSourceV = source + in.vOffset;
    const FrameLayout out = FrameLayoutOf(g.dstWidth, g.dstHeight);
    mDestinationU = destination + out.uOffset;
    mDestinationV = destination + out.vOffset;
    mRgbStride = PanoramaRgbStride(g.dstWidth);
  }

  // Writes the luma (RGB24: the three bytes) of pixel (i, j) as sample(at, tap) gives them;
  // false, with nothing written, when a sample answers -1.
  template <typename Sample>
  bool Luma(int i, int j, const Tap& tap, Sample&& sample) {
    if (mGeometry.layout == PanoramaLayout::kRGB24) {
      int values[3];
      for (int c = 0; c < 3; ++c) {
        values[c] = sample(mSource + tap.offset + c, tap);
        if (__builtin_expect(values[c] < 0, 0)) return false;
      }
      uint8_t* out =
          mDestination + static_cast<int64_t>(j) * mRgbStride + static_cast<int64_t>(i) * 3;
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(values[c]);
      return true;
    }
    const int value = sample(mSource + tap.offset, tap);
    if (__builtin_expect(value < 0, 0)) return false;
    mDestination[static_cast<int64_t>(j) * mGeometry.dstWidth + i] = static_cast<uint8_t>(value);
    return true;
  }

  // The chroma samples of the even pixel (i, j), likewise.
  template <typename Sample>
  bool Chroma(int i, int j, const Tap& tap, Sample&& sample) {
    const int u = sample(mSourceU + tap.offset, tap);
    const int v = sample(mSourceV + tap.offset, tap);
    if (__builtin_expect(u < 0 || v < 0, 0)) return false;
    const int64_t m = static_cast<int64_t>(mGeometry.dstWidth) * j / 4 + i / 2;
    mDestinationU[m] = static_cast<uint8_t>(u);
    mDestinationV[m] = static_cast<uint8_t>(v);
    return true;
  }

 private:
  const uint8_t* mSource;
  const uint8_t* mSourceU = nullptr;
  const uint8_t* mSourceV = nullptr;
  uint8_t* mDestination;
  uint8_t* mDestinationU = nullptr;
  uint8_t* mDestinationV = nullptr;
  const PanoramaGeometry& mGeometry;
  int mRgbStride = 0;
};

bool HasChroma(const PanoramaGeometry& g) {
  return g.layout == PanoramaLayout::kI420;
}

// A pixel whose kept ray was too close to call: the exact ray settles it. Kept out of line, as
// it is rare and large.
[[gnu::noinline]] void RedoFromRay(const RayCaster& caster, int i, int j, bool luma, bool chroma,
                                   PixelWriter& writer, const PanoramaGeometry& g) {
  double u = 0;
  double v = 0;
  caster.Cast(i, j, &u, &v);
  if (luma) writer.Luma(i, j, MakeTap(LumaShape(g), u, v), ExactSample());
  if (chroma) writer.Chroma(i, j, MakeTap(ChromaShape(g), u / 2, v / 2), ExactSample());
}

}  // namespace

bool PanoramaGeometry::IsValid() const {
  if (srcWidth < 2 || srcHeight < 2 || dstWidth < 2 || dstHeight < 2) return false;
  if (layout != PanoramaLayout::kI420 && layout != PanoramaLayout::kRGB24) return false;
  // Offsets are 32-bit; I420 chroma samples of even pixels need even output sides.
  constexpr int64_t kMaxBytes = 0x7FFFFFFF / 4;
  if (static_cast<int64_t>(srcWidth) * srcHeight * 3 > kMaxBytes) return false;
  if (static_cast<int64_t>(dstWidth) * dstHeight * 3 > kMaxBytes) return false;
  return layout == PanoramaLayout::kRGB24 || ((dstWidth | dstHeight) & 1) == 0;
}

uint8_t SampleBilinear(const uint8_t* plane, int W, int H, int bytesPerPixel, int channel, double x,
                       double y) {
  const int stride = bytesPerPixel == 1 ? W : ((W * bytesPerPixel + 3) & ~3);
  const Tap tap = MakeTap({W, H, bytesPerPixel, stride}, x, y);
  return ApplyTap(plane + tap.offset + channel, tap);
}

void RemapPanorama(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& g) {
  if (!source || !destination || !g.IsValid()) return;
  PixelWriter writer(source, destination, g);
  const PlaneShape luma = LumaShape(g);
  const PlaneShape chroma = ChromaShape(g);
  TraceRays(g, [&](int i, int j, double u, double v, bool hit) {
    if (!hit) return;
    writer.Luma(i, j, MakeTap(luma, u, v), ExactSample());
    if (HasChroma(g) && (i & 1) == 0 && (j & 1) == 0) {
      writer.Chroma(i, j, MakeTap(chroma, u / 2, v / 2), ExactSample());
    }
  });
}

bool PanoramaMap::Build(const PanoramaGeometry& g) {
  mBuilt = false;
  if (g.srcWidth > kMaxKeptSide || g.srcHeight > kMaxKeptSide) return false;
  const size_t pixels = static_cast<size_t>(g.dstWidth) * g.dstHeight;
  if (!mRays.Resize(pixels * sizeof(Ray))) return false;
  auto* rays = reinterpret_cast<Ray*>(mRays.Data());
  TraceRays(g, [&](int i, int j, double u, double v, bool hit) {
    rays[static_cast<size_t>(j) * g.dstWidth + i] = hit ? KeepRay(u, v) : kMissed;
  });
  mGeometry = g;
  mBuilt = true;
  return true;
}

void PanoramaMap::Remap(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& g) {
  if (!source || !destination || !g.IsValid()) return;
  if ((!mBuilt || !(mGeometry == g)) && !Build(g)) {
    RemapPanorama(source, destination, g);
    return;
  }
  PixelWriter writer(source, destination, g);
  const RayCaster caster(g);
  const PlaneShape luma = LumaShape(g);
  const PlaneShape chroma = ChromaShape(g);
  const auto* ray = reinterpret_cast<const Ray*>(mRays.Data());
  for (int j = 0; j < g.dstHeight; ++j) {
    for (int i = 0; i < g.dstWidth; ++i, ++ray) {
      if (ray->x0 == kMissedRay) continue;
      const bool chromaToo = HasChroma(g) && (i & 1) == 0 && (j & 1) == 0;
      const bool lumaKept = writer.Luma(i, j, KeptTap(*ray, luma), KeptSample());
      const bool chromaKept =
          !chromaToo || writer.Chroma(i, j, KeptChromaTap(*ray, chroma), KeptSample());
      if (!lumaKept || !chromaKept) RedoFromRay(caster, i, j, !lumaKept, !chromaKept, writer, g);
    }
  }
}

void PanoramaMap::Clear() {
  mBuilt = false;
  mRays.Free();
}

}  // namespace kro
