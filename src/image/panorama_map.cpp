#include "image/panorama_map.h"

#include <cmath>
#include <numbers>

namespace kro {
namespace {

using Tap = PanoramaMap::Tap;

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

uint8_t ApplyTap(const uint8_t* at, const Tap& tap) {
  const double p00 = at[0];
  const double p10 = at[tap.dx];
  const double p01 = at[tap.dy];
  const double p11 = at[tap.dx + tap.dy];
  const double value =
      p00 + (p01 - p00) * tap.fy + (p10 - p00) * tap.fx + (p00 - p10 - p01 + p11) * tap.fx * tap.fy;
  if (value <= 0) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

constexpr Tap kNoTap{-1, 0, 0, 0, 0};

// Calls visit(i, j, u, v, hit) for every output pixel, row by row: (u, v) is where its ray meets
// the source, hit whether that lies inside it.
template <typename Visit>
void TraceRays(const PanoramaGeometry& g, Visit&& visit) {
  constexpr double kPi = std::numbers::pi;
  const double centreX = g.dstWidth * 0.5;
  const double centreY = g.dstHeight * 0.5;
  const double k = 2 * std::tan(g.fov * 0.5) / g.dstWidth;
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
  const double srcWidth = g.srcWidth;
  const double srcHeight = g.srcHeight;
  for (int j = 0; j < g.dstHeight; ++j) {
    const double b = (j - centreY) * k;
    for (int i = 0; i < g.dstWidth; ++i) {
      const double a = (i - centreX) * k;
      const double vx = m[0][0] + m[0][1] * a + m[0][2] * b;
      const double vy = m[1][0] + m[1][1] * a + m[1][2] * b;
      const double vz = m[2][0] + m[2][1] * a + m[2][2] * b;
      const double t = std::atan(vy / vx);
      const double lon = (vx < 0 || std::isnan(vx)) ? t + kPi : (vy < 0 ? t + 2 * kPi : t);
      double u = lon / (2 * kPi) * (srcWidth - 1);
      const double v =
          (std::asin(vz / std::sqrt(vx * vx + vy * vy + vz * vz)) / kPi + 0.5) * (srcHeight - 1);
      if (u < 0) u += srcWidth;
      const bool hit = u >= 0 && u < srcWidth && v >= 0 && v < srcHeight;
      visit(i, j, u, v, hit);
    }
  }
}

// Writes one output pixel from its taps; shared by the direct and the cached projection.
class PixelWriter {
 public:
  PixelWriter(const uint8_t* source, uint8_t* destination, const PanoramaGeometry& g)
      : mSource(source), mDestination(destination), mGeometry(g) {
    const int64_t srcLuma = static_cast<int64_t>(g.srcWidth) * g.srcHeight;
    mSourceU = source + srcLuma;
    mSourceV = source + srcLuma + srcLuma / 4;
    const int64_t dstLuma = static_cast<int64_t>(g.dstWidth) * g.dstHeight;
    mDestinationU = destination + dstLuma;
    mDestinationV = destination + dstLuma + dstLuma / 4;
    mRgbStride = PanoramaRgbStride(g.dstWidth);
  }

  void Luma(int i, int j, const Tap& tap) {
    if (tap.offset < 0) return;
    if (mGeometry.layout == PanoramaLayout::kRGB24) {
      uint8_t* out =
          mDestination + static_cast<int64_t>(j) * mRgbStride + static_cast<int64_t>(i) * 3;
      for (int c = 0; c < 3; ++c) out[c] = ApplyTap(mSource + tap.offset + c, tap);
      return;
    }
    mDestination[static_cast<int64_t>(j) * mGeometry.dstWidth + i] =
        ApplyTap(mSource + tap.offset, tap);
  }

  // The chroma sample of the even pixel (i, j).
  void Chroma(int i, int j, const Tap& tap) {
    if (tap.offset < 0) return;
    const int64_t m = static_cast<int64_t>(mGeometry.dstWidth) * j / 4 + i / 2;
    mDestinationU[m] = ApplyTap(mSourceU + tap.offset, tap);
    mDestinationV[m] = ApplyTap(mSourceV + tap.offset, tap);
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
    writer.Luma(i, j, MakeTap(luma, u, v));
    if (HasChroma(g) && (i & 1) == 0 && (j & 1) == 0) {
      writer.Chroma(i, j, MakeTap(chroma, u / 2, v / 2));
    }
  });
}

bool PanoramaMap::Build(const PanoramaGeometry& g) {
  mBuilt = false;
  const size_t pixels = static_cast<size_t>(g.dstWidth) * g.dstHeight;
  if (!mLuma.Resize(pixels * sizeof(Tap))) return false;
  if (!mChroma.Resize(HasChroma(g) ? pixels / 4 * sizeof(Tap) : 0)) return false;
  auto* luma = reinterpret_cast<Tap*>(mLuma.Data());
  auto* chroma = reinterpret_cast<Tap*>(mChroma.Data());
  const PlaneShape lumaShape = LumaShape(g);
  const PlaneShape chromaShape = ChromaShape(g);
  const int chromaWidth = g.dstWidth / 2;
  TraceRays(g, [&](int i, int j, double u, double v, bool hit) {
    luma[static_cast<size_t>(j) * g.dstWidth + i] = hit ? MakeTap(lumaShape, u, v) : kNoTap;
    if (HasChroma(g) && (i & 1) == 0 && (j & 1) == 0) {
      chroma[static_cast<size_t>(j / 2) * chromaWidth + i / 2] =
          hit ? MakeTap(chromaShape, u / 2, v / 2) : kNoTap;
    }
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
  const auto* luma = reinterpret_cast<const Tap*>(mLuma.Data());
  for (int j = 0; j < g.dstHeight; ++j) {
    for (int i = 0; i < g.dstWidth; ++i) writer.Luma(i, j, *luma++);
  }
  if (!HasChroma(g)) return;
  const auto* chroma = reinterpret_cast<const Tap*>(mChroma.Data());
  for (int j = 0; j < g.dstHeight; j += 2) {
    for (int i = 0; i < g.dstWidth; i += 2) writer.Chroma(i, j, *chroma++);
  }
}

void PanoramaMap::Clear() {
  mBuilt = false;
  mLuma.Free();
  mChroma.Free();
}

}  // namespace kro
