#include "video_render/channel_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace kro::render {
namespace {

constexpr float kPi = 3.1415925f;
constexpr double kCropCutLimit = 0.3;     // fit modes 0 and 3 crop below this share cut off
constexpr double kTinyFrameRatio = 0.12;  // fit mode 2 crops frames this much smaller than the box

bool IsQuarterTurn(int angle) {
  return angle == 90 || angle == 270;
}

void SetUv(QuadVertex* vertex, float u, float v) {
  vertex->u = u;
  vertex->v = v;
}

void SwapUv(QuadVertex* a, QuadVertex* b) {
  std::swap(a->u, b->u);
  std::swap(a->v, b->v);
}

}  // namespace

Placement PlacementFromBox(float left, float top, float right, float bottom) {
  return {left + right - 1.0f, 1.0f - (top + bottom), right - left, bottom - top};
}

int NormalizeRotation(int angle) {
  return (angle + 360) % 360;
}

RotationTerms WindowRotationTerms(int rotationDegrees) {
  const float r = static_cast<float>(rotationDegrees) * kPi / 180.0f;
  return {static_cast<float>(std::cos(static_cast<double>(r))),
          static_cast<float>(std::sin(static_cast<double>(r))), IsQuarterTurn(rotationDegrees)};
}

int AppliedMirror(int mirrorMode, int sourceType, int frameMirrorFlag) {
  const int mode = mirrorMode & 3;
  if (mode != 3) return mode;
  return sourceType == 1 ? frameMirrorFlag : 0;
}

bool ShouldCrop(int fitMode, double cut, double widthRatio, double heightRatio) {
  switch (fitMode) {
    case 0:
    case 3:
      return kCropCutLimit > cut;
    case 2:
      return kTinyFrameRatio > widthRatio && kTinyFrameRatio > heightRatio;
    default:
      return true;
  }
}

bool ComputeQuad(const QuadInput& in, QuadGeometry* out) {
  std::memset(out, 0, sizeof *out);
  const Placement& place = in.placement;
  const float hw = place.halfWidth;
  const float hh = place.halfHeight;
  out->vertices[0] = {-hw, +hh, 0, 0, 0};
  out->vertices[1] = {+hw, +hh, 0, 0, 0};
  out->vertices[2] = {-hw, -hh, 0, 0, 0};
  out->vertices[3] = {+hw, -hh, 0, 0, 0};

  float* t = out->transform;
  t[0] = in.rotation.cosR;
  t[1] = -in.rotation.sinR;
  t[4] = in.rotation.sinR;
  t[5] = in.rotation.cosR;
  t[10] = 1.0f;
  t[12] = place.centreX;
  t[13] = place.centreY;
  t[15] = 1.0f;

  if (in.width <= 0 || in.height <= 0 || in.textureWidth <= 0 || in.textureHeight <= 0) {
    return false;
  }
  const float texW = static_cast<float>(in.textureWidth);
  const float texH = static_cast<float>(in.textureHeight);
  const float width = static_cast<float>(in.width);
  const float height = static_cast<float>(in.height);
  out->uMax = (width - 1.0f) / texW;
  out->vMax = (height - 1.0f) / texH;

  const bool rotated = in.rotation.quarterTurn;
  float boxW = static_cast<float>(rotated ? in.targetHeight : in.targetWidth) * hw;
  float boxH = static_cast<float>(rotated ? in.targetWidth : in.targetHeight) * hh;
  if (IsQuarterTurn(in.frameAngle)) std::swap(boxW, boxH);
  // A box without area shows nothing; the ratios below would divide by zero.
  if (!(boxW > 0.0f) || !(boxH > 0.0f)) return false;

  const float r = width / boxW;
  const float u = height / boxH;
  float s;
  float cut;
  if (r > u) {
    s = u;
    cut = (width - u * boxW) / width;
  } else {
    s = r;
    cut = (height - r * boxH) / height;
  }

  if (ShouldCrop(in.fitMode, cut, r, u)) {
    out->fitScaleX = out->fitScaleY = 1.0f;
    out->cropU = (width - s * boxW) * 0.5f / texW;
    out->cropV = (height - s * boxH) * 0.5f / texH;
  } else {
    float p = r;
    float q = u;
    if (IsQuarterTurn(in.frameAngle)) std::swap(p, q);
    if (q >= p) {
      const float k = p / q;
      out->fitScaleX = k;
      out->fitScaleY = 1.0f;
      t[0] *= k;
      t[1] *= k;
    } else {
      const float k = q / p;
      out->fitScaleX = 1.0f;
      out->fitScaleY = k;
      t[4] *= k;
      t[5] *= k;
    }
  }

  const float a = out->cropU;
  const float b = out->cropV;
  const float A = out->uMax - out->cropU;
  const float B = out->vMax - out->cropV;
  QuadVertex* v = out->vertices;
  switch (in.frameAngle) {
    case 90:
      SetUv(&v[0], a, B), SetUv(&v[1], a, b), SetUv(&v[2], A, B), SetUv(&v[3], A, b);
      break;
    case 180:
      SetUv(&v[0], A, B), SetUv(&v[1], a, B), SetUv(&v[2], A, b), SetUv(&v[3], a, b);
      break;
    case 270:
      SetUv(&v[0], A, b), SetUv(&v[1], A, B), SetUv(&v[2], a, b), SetUv(&v[3], a, B);
      break;
    default:
      SetUv(&v[0], a, b), SetUv(&v[1], A, b), SetUv(&v[2], a, B), SetUv(&v[3], A, B);
      break;
  }
  // The mirror acts on the picture as the quad shows it, after the frame's own angle.
  switch (static_cast<MirrorAxis>(in.mirrorApplied & 3)) {
    case MirrorAxis::kHorizontal:
      SwapUv(&v[0], &v[1]);
      SwapUv(&v[2], &v[3]);
      break;
    case MirrorAxis::kVertical:
      SwapUv(&v[0], &v[2]);
      SwapUv(&v[1], &v[3]);
      break;
    default:
      break;
  }
  return true;
}

void TransposeForShader(const float transform[16], float out[16]) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) out[column * 4 + row] = transform[row * 4 + column];
  }
}

bool MapLocation(int frameAngle, float fitScaleX, float fitScaleY, float* location) {
  const float s = location[4];
  if (!(fitScaleX > 0.0f) || !(fitScaleY > 0.0f) || s == 0.0f) return false;
  const float x = std::clamp((location[0] - (1.0f - fitScaleX) * 0.5f) / fitScaleX, 0.0f, 1.0f);
  const float y = std::clamp((location[1] - (1.0f - fitScaleY) * 0.5f) / fitScaleY, 0.0f, 1.0f);
  const float w = location[2] / fitScaleX / s;
  const float h = location[3] / fitScaleY / s;
  float* l = location;
  switch (frameAngle % 360) {
    case 90:
      l[0] = y, l[1] = 1.0f - x, l[2] = h, l[3] = -w;
      break;
    case 180:
      l[0] = 1.0f - x, l[1] = 1.0f - y, l[2] = -w, l[3] = -h;
      break;
    case 270:
      l[0] = 1.0f - y, l[1] = x, l[2] = -h, l[3] = w;
      break;
    default:
      l[0] = x, l[1] = y, l[2] = w, l[3] = h;
      break;
  }
  return true;
}

int NextPowerOfTwo(int n) {
  int power = 1;
  while (power < n && power < (1 << 30)) power <<= 1;
  return power;
}

}  // namespace kro::render
